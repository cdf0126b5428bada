# The sanitizer build (QEL_SANITIZE): AddressSanitizer and UndefinedBehaviorSanitizer on every
# target, and the run-time defaults of sanitizer_default_options.c linked into every program.
add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
add_link_options(-fsanitize=address,undefined)

# The runtime looks for its defaults in the program itself, so only executables get the file.
# Called once every folder has made its targets.
function(qel_add_sanitizer_defaults directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/sanitizer_default_options.c)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    qel_add_sanitizer_defaults(${subdirectory})
  endforeach()
endfunction()
