# What makes a Windows program of ours one that Windows treats as such: the application manifest
# and the version information (resources/windows/Program.*), the subsystem, and for release builds
# the debugging information moved into NAME.exe.debug beside the program (a crash report is read
# against it; the program keeps a link naming it and its checksum).
set(TWK_PROGRAM_VERSION "1.0.0" CACHE STRING "Version of the programs (major.minor.patch), written into their version information")
set(TWK_BUILD_NUMBER "0" CACHE STRING "The build's number, the fourth part of the programs' file version")
set(TWK_COMPANY_NAME "Quillmark")
set(TWK_PRODUCT_NAME "Tarnwick")
set(TWK_COPYRIGHT "Copyright (C) Quillmark")

if(NOT TWK_PROGRAM_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" OR NOT TWK_BUILD_NUMBER MATCHES "^[0-9]+$")
  message(FATAL_ERROR "TWK_PROGRAM_VERSION must be major.minor.patch and TWK_BUILD_NUMBER a number")
endif()
set(TWK_PROGRAM_VERSION_QUAD "${TWK_PROGRAM_VERSION}.${TWK_BUILD_NUMBER}")
string(REPLACE "." "," TWK_PROGRAM_VERSION_COMMAS "${TWK_PROGRAM_VERSION_QUAD}")

# twk_windows_program(TARGET DESCRIPTION [GUI] [TEST]): GUI programs run in the graphical subsystem
# (no console window of their own); the others are console programs. A TEST program keeps its
# debugging information in itself.
function(twk_windows_program target description)
  set(TWK_PROGRAM_NAME ${target})
  set(TWK_PROGRAM_DESCRIPTION ${description})
  set(TWK_PROGRAM_MANIFEST ${CMAKE_BINARY_DIR}/windows/${target}.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/resources/windows/Program.manifest ${TWK_PROGRAM_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/resources/windows/Program.rc.in ${CMAKE_BINARY_DIR}/windows/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/windows/${target}.rc)
  set_source_files_properties(${CMAKE_BINARY_DIR}/windows/${target}.rc PROPERTIES OBJECT_DEPENDS ${TWK_PROGRAM_MANIFEST})
  if("GUI" IN_LIST ARGN)
    target_link_options(${target} PRIVATE -mwindows)
  endif()
  if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT "TEST" IN_LIST ARGN)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-debug --strip-unneeded --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
              $<TARGET_FILE:${target}>
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
      COMMENT "Keeping the symbols of ${target} beside it")
  endif()
endfunction()
