# Fails when a C++ or C file of the sources, the tests or the benchmarks
# differs from what .clang-format makes of it.
# Run as: cmake -DROOT=<source folder> -DCLANG_FORMAT=<program> -P check_format.cmake
if(NOT ROOT OR NOT CLANG_FORMAT)
  message(FATAL_ERROR "Give -DROOT=<source folder> and -DCLANG_FORMAT=<program>")
endif()
set(files "")
foreach(dir IN ITEMS src tests bench)
  file(GLOB_RECURSE found ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.hpp ${ROOT}/${dir}/*.c
       ${ROOT}/${dir}/*.h)
  list(APPEND files ${found})
endforeach()
list(SORT files)
execute_process(COMMAND ${CLANG_FORMAT} --style=file:${ROOT}/.clang-format --dry-run --Werror
                        ${files}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE report)
# Each difference is reported as "<file>:<line>:<column>: error: …".
string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: error:" places "${report}")
set(faults "")
foreach(place IN LISTS places)
  string(REGEX REPLACE ":[0-9]+:[0-9]+: error:$" "" file "${place}")
  file(RELATIVE_PATH name ${ROOT} ${file})
  list(APPEND faults ${name})
endforeach()
list(REMOVE_DUPLICATES faults)
list(LENGTH files count)
if(faults)
  list(JOIN faults "\n  " listed)
  message(FATAL_ERROR "Not formatted as .clang-format says (clang-format -i them):\n  ${listed}")
elseif(NOT rc EQUAL 0)
  message(FATAL_ERROR "clang-format failed:\n${report}")
endif()
message(STATUS "${count} files formatted as .clang-format says")
