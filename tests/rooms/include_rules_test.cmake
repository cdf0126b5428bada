# The project's own room table refuses includes that point up or sideways and accepts those that point
# down. Each case plants one file in an otherwise empty tree and runs the build's include check on it:
#   cmake -DSOURCE_DIR=TOP -DWORK_DIR=DIR -P include_rules_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/rooms.cmake)

# room | planted file | its text (\n between lines) | refused at line N, or "allowed"
set(cases
  "host/fonts|host/fonts/planted.cpp|#include \"host/fonts/font_face.h\"\\n#include \"host/gdi/gdi.h\"|2"
  "host/win|host/win/planted.h|#pragma once\\n#include \"host/codecs/common/image_codecs.h\"|2"
  "host/codecs|host/codecs/planted.cpp|#include \"host/gdiplus/gdiplus.h\"|1"
  "host/gdi|host/gdi/planted.cpp|#include \"host/mlang/mlang.h\"|1"
  "host/gdiplus|host/gdiplus/text/planted.cpp|#include \"host/mlang/mlang.h\"|1"
  "host/gdi|host/gdi/planted.cpp|  #  include <include/LBitmap.h>|1"
  "host/bitmap|host/bitmap/planted.cpp|#include \"../../plugin/Watermark.h\"|1"
  "host/win|host/win/planted.cpp|#include \"tests/support/test_support.h\"|1"
  "include|include/planted.h|#include \"host/win/kernel.h\"\\n#include \"plugin/Watermark.h\"|2"
  "draw|draw/planted.cpp|#include \"render/SpoolFile.h\"|1"
  "render|render/planted.cpp|#include <lua.hpp>\\n#include \"draw/DrawTextWatermark.h\"\\n#include <plugin/WatermarkArgs.h>|3"
  "engine/script|engine/script/planted.cpp|#include \"include/OutputStuff.h\"\\n#include \"draw/FindFallbackFont.h\"|2"
  "engine/script|engine/script/planted.cpp|#include \"render/RenderWatermark.h\"|1"
  "engine/options|engine/options/planted.cpp|#include \"engine/images/page_files.h\"\\n#include \"engine/page/job_outcome.h\"|2"
  "engine/base|engine/base/planted.h|#pragma once\\n#include \"engine/cli/program.h\"|2"
  "plugin|plugin/planted.cpp|#include \"render/RenderWatermark.h\"\\n#include \"draw/DrawTextWatermark.h\"\\n#include \"include/LBitmap.h\"\\n#include \"host/gdiplus/gdiplus.h\"\\n#include \"Watermark.h\"\\n#include <png.h>|allowed"
  "engine/script|engine/script/planted.cpp|#include \"include/OutputStuff.h\"\\n#include \"host/codecs/common/image_codecs.h\"\\n#include \"host/bitmap/BitmapBuffer.h\"|allowed"
  "engine/cli|engine/cli/planted.cpp|#include \"engine/batch/batch_runner.h\"\\n#include \"engine/base/number_text.h\"\\n#include \"host/win/kernel.h\"|allowed"
  "host/gdiplus|host/gdiplus/planted.cpp|#include \"host/gdi/gdi.h\"\\n#include \"host/fonts/font_face.h\"\\n#include \"host/codecs/common/image_codecs.h\"\\n#include \"host/win/kernel.h\"|allowed"
  "host/mlang|host/mlang/planted.cpp|#include \"host/gdi/gdi.h\"\\n#include \"host/fonts/font_matching.h\"|allowed"
  "host/fonts|host/fonts/planted.cpp|// #include \"host/gdi/gdi.h\"\\n#include \"unicode_text.h\"|allowed")

set(failures 0)
set(index 0)
foreach(case IN LISTS cases)
  math(EXPR index "${index} + 1")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 room)
  list(GET fields 1 planted)
  list(GET fields 2 text)
  list(GET fields 3 expected)
  string(REPLACE "\\n" "\n" text "${text}")

  set(tree ${WORK_DIR}/case-${index})
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/${planted} "${text}\n")
  file(WRITE ${tree}/tests/support/test_support.h "")  # a header of the tree that is in no room
  qel_room_include_check_command(command ${room} ${tree})
  execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)

  if(expected STREQUAL "allowed")
    if(NOT status EQUAL 0)
      message(NOTICE "case ${index} (${planted}): refused, expected allowed:\n${output}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(status EQUAL 0)
    message(NOTICE "case ${index} (${planted}): allowed, expected refused at line ${expected}")
    math(EXPR failures "${failures} + 1")
  else()
    # Exactly the planted line is named, with the room that refused it.
    string(REGEX MATCHALL "[^\n]*: error: [^\n]*" errors "${output}")
    list(LENGTH errors error_count)
    if(NOT error_count EQUAL 1 OR NOT output MATCHES "${planted}:${expected}: error: ${room} may not include")
      message(NOTICE "case ${index} (${planted}): expected one refusal at line ${expected}, got:\n${output}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include rule case(s) failed")
endif()
