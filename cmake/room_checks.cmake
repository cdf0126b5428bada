# Rooms the build can check. A room is a source folder that may include and call only the rooms it
# is declared to use (and what those use in turn). Three checks hold a room to that:
#  - before it compiles, a script reads its #include lines (check_room_includes.cmake);
#  - its objects are linked alone, with -Wl,--no-undefined, into a shared library together with the
#    objects of the rooms it may use and their libraries only, so a call upward has nothing to link to;
#  - a target built in a room's folder by other build files may link no target of another room
#    (qel_room_check_links, at configure time).
#
#   qel_room(FOLDER [USES FOLDER...])          declares a room and the rooms below it that it uses
#   qel_room_objects(TARGET FOLDER [HIDDEN] [EXCLUDE REGEX] [LIBRARIES LIB...])
#                                              the room's sources (less those matching EXCLUDE) as
#                                              an OBJECT library, checked (an INTERFACE library for
#                                              a room of headers only)
#   qel_room_provided_by(TARGET FOLDER...)     TARGET (a library of those rooms' objects) is what
#                                              rooms declared later link to use them
#   qel_room_include_check(FOLDER)             the include check alone, for a room built elsewhere
#   qel_room_check_links(FOLDER)               the link-list check of the targets made in FOLDER
#   qel_room_sources(VARIABLE FOLDER)          a room's .cpp/.c files, picked up as they appear
set(QEL_ROOM_CHECKS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(qel_room_sources out_var folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()

function(qel_room folder)
  cmake_parse_arguments(PARSE_ARGV 1 room "" "" "USES")
  get_property(known GLOBAL PROPERTY QEL_ROOMS)
  if(folder IN_LIST known)
    message(FATAL_ERROR "room ${folder} is declared twice")
  endif()
  foreach(used IN LISTS room_USES)
    if(NOT used IN_LIST known)
      message(FATAL_ERROR "room ${folder} uses ${used}, which is not declared before it")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QEL_ROOMS ${folder})
  set_property(GLOBAL PROPERTY QEL_ROOM_USES:${folder} ${room_USES})
endfunction()

# Every room that FOLDER may use: those it names and, in turn, theirs.
function(qel_room_reach out_var folder)
  set(reach "")
  get_property(pending GLOBAL PROPERTY QEL_ROOM_USES:${folder})
  while(pending)
    list(POP_FRONT pending room)
    if(NOT room IN_LIST reach)
      list(APPEND reach ${room})
      get_property(more GLOBAL PROPERTY QEL_ROOM_USES:${room})
      list(APPEND pending ${more})
    endif()
  endwhile()
  set(${out_var} ${reach} PARENT_SCOPE)
endfunction()

function(qel_room_name out_var folder)
  string(REPLACE "/" "_" name "${folder}")
  set(${out_var} ${name} PARENT_SCOPE)
endfunction()

# The command line of the include check of FOLDER (used by the build and by the tests); the optional
# last argument is a file that the check touches when it passes.
function(qel_room_include_check_command out_var folder source_dir)
  qel_room_reach(reach ${folder})
  get_property(rooms GLOBAL PROPERTY QEL_ROOMS)
  string(REPLACE ";" "," reach_text "${reach}")
  string(REPLACE ";" "," rooms_text "${rooms}")
  set(stamp "")
  if(ARGC GREATER 3)
    set(stamp -DSTAMP=${ARGV3})
  endif()
  set(${out_var} ${CMAKE_COMMAND} -DSOURCE_DIR=${source_dir} -DROOM=${folder} -DUSES=${reach_text}
      -DROOMS=${rooms_text} ${stamp} -P ${QEL_ROOM_CHECKS_DIR}/check_room_includes.cmake PARENT_SCOPE)
endfunction()

function(qel_room_include_check folder)
  qel_room_name(name ${folder})
  if(TARGET room_includes_${name})
    return()
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${folder}/*.h ${CMAKE_SOURCE_DIR}/${folder}/*.hpp
    ${CMAKE_SOURCE_DIR}/${folder}/*.inl ${CMAKE_SOURCE_DIR}/${folder}/*.c
    ${CMAKE_SOURCE_DIR}/${folder}/*.cc ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  set(stamp ${CMAKE_BINARY_DIR}/room-checks/${name}.includes-checked)
  qel_room_include_check_command(command ${folder} ${CMAKE_SOURCE_DIR} ${stamp})
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${command}
    DEPENDS ${QEL_ROOM_CHECKS_DIR}/check_room_includes.cmake ${files}
    COMMENT "Checking the includes of ${folder}"
    VERBATIM)
  add_custom_target(room_includes_${name} ALL DEPENDS ${stamp})
endfunction()

function(qel_room_objects target folder)
  cmake_parse_arguments(PARSE_ARGV 2 room "HIDDEN" "EXCLUDE" "LIBRARIES")
  get_property(known GLOBAL PROPERTY QEL_ROOMS)
  if(NOT folder IN_LIST known)
    message(FATAL_ERROR "${folder} is not a declared room")
  endif()
  qel_room_sources(sources ${folder})
  if(room_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${room_EXCLUDE}")
  endif()
  if(NOT sources)
    # A room of headers only: its includes are checked, and it has nothing to link.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    set_property(TARGET ${target} PROPERTY QEL_ROOMS ${folder})
    set_property(GLOBAL PROPERTY QEL_ROOM_TARGET:${folder} ${target})
    qel_room_include_check(${folder})
    return()
  endif()
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  if(room_HIDDEN)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
  set_property(TARGET ${target} PROPERTY QEL_ROOMS ${folder})
  set_property(GLOBAL PROPERTY QEL_ROOM_TARGET:${folder} ${target})

  # The rooms this one may use: through the libraries that provide them where there are some, and
  # for the link check through their objects, so that it sees each room's own code only.
  qel_room_reach(reach ${folder})
  set(used_targets "")
  set(checked_targets "")
  foreach(room IN LISTS reach)
    get_property(objects GLOBAL PROPERTY QEL_ROOM_TARGET:${room})
    get_property(provider GLOBAL PROPERTY QEL_ROOM_PROVIDER:${room})
    if(objects)
      list(APPEND checked_targets ${objects})
    endif()
    if(provider)
      list(APPEND used_targets ${provider})
    elseif(objects)
      list(APPEND used_targets ${objects})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES used_targets)
  target_link_libraries(${target} PUBLIC ${used_targets} ${room_LIBRARIES})

  qel_room_include_check(${folder})
  qel_room_name(name ${folder})
  add_dependencies(${target} room_includes_${name})

  # Linked directly, the used rooms' OBJECT libraries bring their objects into the check.
  add_library(${target}_link_check SHARED $<TARGET_OBJECTS:${target}>)
  target_link_libraries(${target}_link_check PRIVATE ${checked_targets} ${room_LIBRARIES})
  target_link_options(${target}_link_check PRIVATE -Wl,--no-undefined -Wl,--strip-all)
  set_target_properties(${target}_link_check PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/room-checks)
endfunction()

function(qel_room_provided_by target)
  foreach(folder IN LISTS ARGN)
    set_property(GLOBAL PROPERTY QEL_ROOM_PROVIDER:${folder} ${target})
  endforeach()
  set_property(TARGET ${target} PROPERTY QEL_ROOMS ${ARGN})
endfunction()

# Fails the configuration when a target made in FOLDER links a target of a room FOLDER may not use.
# Targets tell their rooms through the QEL_ROOMS property (set by qel_room_objects, or by hand on a
# library that combines rooms).
function(qel_room_check_links folder)
  qel_room_reach(reach ${folder})
  string(REPLACE ";" ", " allowed "${reach}")
  list(APPEND reach ${folder})
  get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    set(linked "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(items ${target} ${property})
      if(items)
        list(APPEND linked ${items})
      endif()
    endforeach()
    foreach(item IN LISTS linked)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(NOT TARGET ${item})
        continue()
      endif()
      get_target_property(item_rooms ${item} QEL_ROOMS)
      if(NOT item_rooms)
        continue()
      endif()
      foreach(room IN LISTS item_rooms)
        if(NOT room IN_LIST reach)
          message(FATAL_ERROR "${folder}: target ${target} links ${item}, which is code of ${room}; "
                              "${folder} may use: ${allowed}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
