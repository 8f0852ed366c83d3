# Checks the layering of src/:
# - only src/platform/<implementation>/ includes system or toolkit headers;
# - a folder includes from itself and from the folders its row below allows, nothing else. Layers
#   point down: the workflow uses the engines, the engines use the services beneath them, and
#   nothing below calls back up except through an interface declared below it (IStatusView,
#   ICancelable, IMoveRetryPrompt and CancelToken live in io/; the log's sink in base/). base/ is
#   the ground floor: text, the error type, SHA-256 and the log's records, on the language alone.
#   platform/ declares what is asked of the system, one interface each; its backend folders answer
#   it. system/ is portable code above them: the command-line rules, starting programs and the
#   questions about the system, put in the terms the workflow asks them in.
# tools/ and tests/ may include everything; they are not checked.
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)

# folder               may include from ("-": nothing)
set(layers
  "app"                "updater patch download data ui log io system platform base platform/posix platform/win32 platform/console platform/sdl"
  "updater"            "patch download data ui log io system platform base"
  "patch"              "patch/vcdiff download data log io platform base"
  "patch/vcdiff"       "io platform base"
  "download"           "log io platform base"
  "data"               "log io platform base"
  "ui"                 "log io platform base"
  "system"             "io platform base"
  "log"                "io platform base"
  "io"                 "platform base"
  "platform"           "base"
  "platform/posix"     "platform platform/console base"
  "platform/win32"     "platform platform/console base"
  "platform/console"   "platform base"
  "platform/sdl"       "platform platform/console base"
  "base"               "-"
)

set(folders "")
list(LENGTH layers count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET layers ${i} folder)
  list(GET layers ${j} uses)
  string(REPLACE " " ";" uses "${uses}")
  list(REMOVE_ITEM uses "-")
  string(MAKE_C_IDENTIFIER "${folder}" key)
  set(allowed_${key} ${uses})
  list(APPEND folders ${folder})
endforeach()

set(forbidden "#include[ \t]*<(unistd\\.h|fcntl\\.h|dirent\\.h|pthread\\.h|dlfcn\\.h|sys/[^>]*|SDL[^>]*|windows\\.h|fontconfig/[^>]*|X11/[^>]*|termios\\.h|signal\\.h|poll\\.h|spawn\\.h|pwd\\.h|curl/[^>]*)>")
set(system_violations "")
set(layer_violations "")
foreach(f IN LISTS sources)
  file(RELATIVE_PATH rel ${SOURCE_DIR}/src ${f})
  get_filename_component(folder ${rel} DIRECTORY)
  if(NOT folder IN_LIST folders)
    string(APPEND layer_violations "${rel}: the folder ${folder} has no row in the table of layers\n")
    continue()
  endif()
  string(MAKE_C_IDENTIFIER "${folder}" key)

  if(NOT rel MATCHES "^platform/(posix|win32|console|sdl)/")
    file(STRINGS ${f} lines REGEX "${forbidden}")
    if(lines)
      string(APPEND system_violations "${rel}: ${lines}\n")
    endif()
  endif()

  file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
    get_filename_component(used ${header} DIRECTORY)
    # A name without a folder is found beside the including file.
    if(used STREQUAL "" OR used STREQUAL folder)
      continue()
    endif()
    if(NOT used IN_LIST allowed_${key})
      string(APPEND layer_violations "${rel}: includes ${header} (${folder} may not use ${used})\n")
    endif()
  endforeach()
endforeach()

set(report "")
if(system_violations)
  string(APPEND report "System headers outside platform implementations:\n${system_violations}")
endif()
if(layer_violations)
  string(APPEND report "Includes against the table of layers:\n${layer_violations}")
endif()
if(report)
  # Printed as it stands (an error message would be rewrapped), then failed.
  message(NOTICE "${report}")
  message(FATAL_ERROR "The layering rules are broken.")
endif()
