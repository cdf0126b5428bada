# A room is a folder whose sources are picked up as they appear, so that adding a file to a room
# needs no edit of the build files.
function(qel_room_sources out_var folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()
