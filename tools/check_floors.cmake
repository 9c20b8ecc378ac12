# Fails when a file under src/ includes a room above its own floor.
#
# Rooms, from the ground up: platform < pieces, output < text, recovery < join,
# split < cli. A
# room may include itself and the rooms on lower floors; rooms on one floor may
# not include each other. Includes outside the rooms (support/, the standard
# library) are not checked. Run as: cmake -DSOURCE_DIR=<repo> -P check_floors.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<repository> -P check_floors.cmake")
endif()

set(floor_platform 0)
set(floor_pieces 1)
set(floor_output 1)
set(floor_text 2)
set(floor_recovery 2)
set(floor_join 3)
set(floor_split 3)
set(floor_cli 4)
set(rooms platform pieces output text recovery join split cli)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}/src
     ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cc)
set(faults "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" room "${source}")
  if(NOT room IN_LIST rooms)
    # A new room must be given its floor before it can hold code.
    list(APPEND faults "src/${source}: room ${room} has no floor")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/src/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]*)\".*" "\\1" target "${line}")
    string(REGEX MATCH "^[^/]+" included "${target}")
    if(NOT included IN_LIST rooms OR included STREQUAL room)
      continue()
    endif()
    if(NOT floor_${included} LESS floor_${room})
      list(APPEND faults "src/${source}: ${room} includes ${target}")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " report)
  message(FATAL_ERROR "Includes against the floors (platform < pieces, output < text, recovery < join, split < cli):\n  ${report}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files under src/ include only their own room and rooms below it")
