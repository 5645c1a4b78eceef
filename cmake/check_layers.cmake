# Fails when a file under src/ includes a header of a higher floor.
# Run as: cmake -DSRC=<src folder> -P check_layers.cmake
#
# The floors, lowest first; a module may include its own floor and those
# below it. src/README.md says what each floor holds.
set(HALVEXA_FLOORS
  "core config"
  "records sites stores pdf tools_manager"
  "shared"
  "downloader media watch schedule notify clipboard hotkeys"
  "app"
  "commands"
  "platform")

set(floor 0)
foreach(modules IN LISTS HALVEXA_FLOORS)
  separate_arguments(modules)
  foreach(module IN LISTS modules)
    set(FLOOR_OF_${module} ${floor})
  endforeach()
  math(EXPR floor "${floor} + 1")
endforeach()

if(NOT SRC)
  message(FATAL_ERROR "Give the src folder as -DSRC=...")
endif()
file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.cpp ${SRC}/*.hpp)
set(faults "")
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" module "${file}")
  if(NOT DEFINED FLOOR_OF_${module})
    string(APPEND faults "\n  ${file}: the module ${module} has no floor")
    continue()
  endif()
  file(STRINGS ${SRC}/${file} includes REGEX "^#include \"[^\"]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"/]+)/.*" "\\1" target "${line}")
    if(NOT DEFINED FLOOR_OF_${target})
      continue()  # not a module of src/ (the generated tables are in sites/)
    endif()
    if(FLOOR_OF_${target} GREATER FLOOR_OF_${module})
      string(APPEND faults "\n  ${file}: ${line} reaches up from ${module} to ${target}")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Includes against the floors:${faults}")
endif()
list(LENGTH files count)
message(STATUS "${count} files keep to the floors")
