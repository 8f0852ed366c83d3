# tinyxml2's source for programs that link it statically: Debian's source package of the version
# whose header the other units are compiled with, unpacked once into the build tree and reused by
# every later configure.
function(twk_static_tinyxml2 out)
  find_program(TWK_DPKG_QUERY dpkg-query)
  if(NOT TWK_DPKG_QUERY)
    message(FATAL_ERROR "twk-tool links tinyxml2 statically from Debian's source package, but dpkg-query "
                        "is missing (a Debian system is needed; or configure with -DTWK_STATIC_TOOL=OFF)")
  endif()
  execute_process(COMMAND ${TWK_DPKG_QUERY} -W -f=\${source:Version} libtinyxml2-dev
                  OUTPUT_VARIABLE version RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR version STREQUAL "")
    message(FATAL_ERROR "libtinyxml2-dev is not installed (scripts/setup.sh installs it)")
  endif()
  string(REGEX REPLACE "^[0-9]+:" "" upstream "${version}")
  string(REGEX REPLACE "-[^-]*$" "" upstream "${upstream}")
  set(folder ${CMAKE_BINARY_DIR}/deps/tinyxml2-${version})
  set(source ${folder}/tinyxml2-${upstream})

  if(NOT EXISTS ${folder}/complete)
    foreach(tool IN ITEMS apt-get dpkg-source)
      find_program(found_${tool} ${tool})
      if(NOT found_${tool})
        message(FATAL_ERROR "twk-tool links tinyxml2 statically from Debian's source package, which needs "
                            "${tool} (package ${tool}; scripts/setup.sh installs it), or configure with "
                            "-DTWK_STATIC_TOOL=OFF")
      endif()
    endforeach()
    message(STATUS "Fetching Debian's source of tinyxml2 ${version} into ${folder}")
    file(REMOVE_RECURSE ${folder})
    execute_process(COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../scripts/debian-source.sh ${folder} tinyxml2=${version}
                    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
    if(NOT status EQUAL 0 OR NOT EXISTS ${source}/tinyxml2.cpp)
      message(FATAL_ERROR "Could not fetch Debian's source package tinyxml2 ${version} from deb.debian.org "
                          "(twk-tool compiles it in; configure with -DTWK_STATIC_TOOL=OFF to link the shared "
                          "library instead), exit status ${status}:\n${log}")
    endif()
    file(TOUCH ${folder}/complete)
  endif()

  # The library's units and ours must agree on its classes: the same header, byte for byte.
  find_file(TWK_TINYXML2_HEADER tinyxml2.h HINTS ${TINYXML2_INCLUDE_DIRS} NO_CACHE)
  file(SHA256 ${source}/tinyxml2.h packaged)
  file(SHA256 ${TWK_TINYXML2_HEADER} installed)
  if(NOT packaged STREQUAL installed)
    message(FATAL_ERROR "${source}/tinyxml2.h differs from the installed ${TWK_TINYXML2_HEADER}; "
                        "remove ${folder} to fetch the source again")
  endif()
  # Its own code, compiled as its authors do: our warning flags are not for it.
  set_source_files_properties(${source}/tinyxml2.cpp PROPERTIES COMPILE_OPTIONS -w)
  set(${out} ${source}/tinyxml2.cpp PARENT_SCOPE)
endfunction()
