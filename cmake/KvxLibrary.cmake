# add_kvx_library(Name [PROCESSOR] [GUI] [GRAPHICS] [SKIN] sources...)
# Declares one plug-in library: build/kvx/<Name>.kvx, no "lib" prefix, hidden
# visibility, built from the framework folders it names plus its own sources, and
# exporting only MP_GetFactory. Its module description <Name>.json is copied beside it.
function(add_kvx_library name)
  cmake_parse_arguments(ARG "PROCESSOR;GUI;GRAPHICS;SKIN" "" "" ${ARGN})
  add_library(${name} MODULE ${ARG_UNPARSED_ARGUMENTS})
  set(parts framework_core)
  if(ARG_PROCESSOR)
    list(APPEND parts framework_processor)
  endif()
  if(ARG_GUI OR ARG_GRAPHICS OR ARG_SKIN)
    list(APPEND parts framework_gui)
  endif()
  if(ARG_GRAPHICS OR ARG_SKIN)
    list(APPEND parts framework_graphics)
  endif()
  if(ARG_SKIN)
    list(APPEND parts framework_skin)
  endif()
  # Object libraries: their objects (the entry point among them) go into the module whole.
  target_link_libraries(${name} PRIVATE ${parts} project_warnings project_sanitizers)
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".kvx"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/kvx"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/kvx")
  if(WIN32)
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL
      "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/kvx-exports.map")
    # In the fuzz build clang's sanitizer and coverage runtimes are linked statically into
    # the fuzz target that loads the library, so their symbols are resolved at dlopen.
    if(NOT KVX_SANITIZER STREQUAL "fuzz")
      target_link_options(${name} PRIVATE -Wl,-z,defs)
    endif()
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/kvx-exports.map")
  endif()
  set(description "${CMAKE_CURRENT_SOURCE_DIR}/${name}.json")
  if(EXISTS "${description}")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${description}" "${CMAKE_BINARY_DIR}/kvx/${name}.json")
  endif()
  set_property(GLOBAL APPEND PROPERTY KVX_LIBRARIES ${name})
endfunction()

# Framework folders are object libraries compiled once with the plug-in flags.
function(add_framework_part name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE project_warnings project_sanitizers)
endfunction()
