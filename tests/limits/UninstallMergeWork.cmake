# Counts the instructions of a program that writes an uninstall record of SMALL and then of LARGE
# files, reads it and merges a description into it, with callgrind, and fails when the work per
# file grows by more than half from the one size to the other: writing, parsing and an n log n
# merge stay near a constant per file (measured: 66,000 and 63,000), a merge that walks the list
# for every entry does not (360,000 and 1,140,000). Instruction counts do not depend on the
# machine's speed or load.
# -DPROGRAM=<twk_uninstall_merge_work> -DFOLDER=<scratch folder>
set(SMALL 1000)
set(LARGE 4000)

function(count_instructions n out)
  file(REMOVE_RECURSE ${FOLDER}/${n})
  file(MAKE_DIRECTORY ${FOLDER}/${n})
  execute_process(
    COMMAND valgrind --tool=callgrind --callgrind-out-file=/dev/null ${PROGRAM} ${n} ${FOLDER}/${n}
    RESULT_VARIABLE result ERROR_VARIABLE log OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "merge of ${n} files failed (${result}):\n${log}")
  endif()
  string(REGEX MATCH "Collected : ([0-9]+)" found "${log}")
  if(NOT found)
    message(FATAL_ERROR "no instruction count from callgrind:\n${log}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

count_instructions(${SMALL} small)
count_instructions(${LARGE} large)
math(EXPR per_small "${small} / ${SMALL}")
math(EXPR per_large "${large} / ${LARGE}")
message(STATUS "uninstall record: ${per_small} instructions per file for ${SMALL} files, ${per_large} for ${LARGE}")
math(EXPR doubled_large "${per_large} * 2")
math(EXPR tripled_small "${per_small} * 3")
if(doubled_large GREATER tripled_small)
  message(FATAL_ERROR "the work per file grew from ${per_small} to ${per_large} instructions: more than n log n")
endif()
