# The build's room checks stop a tiny project of three rooms (low; high and app, which use low):
# it builds as written, and each planted upward use fails where it should: a call upward at link
# time, an include upward before compiling, and a target in app's folder linking high at configure.
#   cmake -DSOURCE_DIR=TOP -DWORK_DIR=DIR -DGENERATOR=G -DCXX_COMPILER=C++ -P build_checks_test.cmake
cmake_minimum_required(VERSION 3.25)

set(project_text [=[
cmake_minimum_required(VERSION 3.25)
project(tiny_rooms CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(@SOURCE_DIR@/cmake/room_checks.cmake)
qel_room(low)
qel_room(high USES low)
qel_room(app USES low)
qel_room_objects(low_objects low)
qel_room_objects(high_objects high)
add_subdirectory(app)
qel_room_include_check(app)
qel_room_check_links(app)
]=])
string(REPLACE "@SOURCE_DIR@" "${SOURCE_DIR}" project_text "${project_text}")

set(low_source "#include \"low/low.h\"\nint low_value() { return 1; }\n")
set(app_build "add_library(app_library STATIC app.cpp)\ntarget_link_libraries(app_library PRIVATE low_objects)\n")

# Writes the tiny project into WORK_DIR/NAME, configures and builds it; sets STATUS, OUTPUT and
# STAGE (configure or build) of the first step that failed.
function(try_tiny_project name low_text app_build_text)
  set(tree ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/CMakeLists.txt "${project_text}")
  file(WRITE ${tree}/low/low.h "#pragma once\nint low_value();\n")
  file(WRITE ${tree}/low/low.cpp "${low_text}")
  file(WRITE ${tree}/high/high.h "#pragma once\nint high_value();\n")
  file(WRITE ${tree}/high/high.cpp
    "#include \"high/high.h\"\n#include \"low/low.h\"\nint high_value() { return low_value() + 1; }\n")
  file(WRITE ${tree}/app/CMakeLists.txt "${app_build_text}")
  file(WRITE ${tree}/app/app.cpp "#include \"low/low.h\"\nint app_value() { return low_value(); }\n")

  execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${tree}/build -G ${GENERATOR}
                          -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(stage configure)
  if(status EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${tree}/build
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(stage build)
  endif()
  set(STATUS ${status} PARENT_SCOPE)
  set(OUTPUT "${output}" PARENT_SCOPE)
  set(STAGE ${stage} PARENT_SCOPE)
endfunction()

set(failures 0)
function(expect_failure name stage pattern)
  if(STATUS EQUAL 0)
    message(NOTICE "${name}: built, expected the ${stage} to fail")
  elseif(NOT STAGE STREQUAL stage OR NOT OUTPUT MATCHES "${pattern}")
    message(NOTICE "${name}: expected the ${stage} to fail matching '${pattern}'; the ${STAGE} said:\n${OUTPUT}")
  else()
    return()
  endif()
  math(EXPR count "${failures} + 1")
  set(failures ${count} PARENT_SCOPE)
endfunction()

try_tiny_project(as_written "${low_source}" "${app_build}")
if(NOT STATUS EQUAL 0)
  message(NOTICE "as_written: the ${STAGE} failed:\n${OUTPUT}")
  math(EXPR failures "${failures} + 1")
endif()

# low calls high without including it: only the link check can see it.
try_tiny_project(call_upward
  "${low_source}int high_value();\nint low_twice() { return high_value() * 2; }\n" "${app_build}")
expect_failure(call_upward build "low_objects_link_check[^\n]*\n.*undefined reference to `high_value\\(\\)'")

try_tiny_project(include_upward "#include \"high/high.h\"\n${low_source}" "${app_build}")
expect_failure(include_upward build "low/low.cpp:1: error: low may not include \"high/high.h\"")
if(OUTPUT MATCHES "low\\.cpp\\.o")
  message(NOTICE "include_upward: low.cpp was compiled before its includes were checked:\n${OUTPUT}")
  math(EXPR failures "${failures} + 1")
endif()

try_tiny_project(link_sideways "${low_source}"
  "add_library(app_library STATIC app.cpp)\ntarget_link_libraries(app_library PRIVATE low_objects high_objects)\n")
expect_failure(link_sideways configure "app: target app_library links high_objects, which is code of high")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} planted room violation(s) were not stopped as expected")
endif()
