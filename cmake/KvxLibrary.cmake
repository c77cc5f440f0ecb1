# add_kvx_library(Name [PROCESSOR] [GUI] [GRAPHICS] [SKIN] [OUTPUT_DIRECTORY dir] sources...)
# Declares one plug-in library: build/kvx/<Name>.kvx, no "lib" prefix, hidden
# visibility, built from the framework folders it names plus its own sources, and
# exporting only MP_GetFactory. Its module description <Name>.json is copied beside it.
# A library built elsewhere (OUTPUT_DIRECTORY, for test fixtures) is not one of the
# project's libraries: the demo, the export checks and the module tests never see it.
function(add_kvx_library name)
  cmake_parse_arguments(ARG "PROCESSOR;GUI;GRAPHICS;SKIN" "OUTPUT_DIRECTORY" "" ${ARGN})
  set(output "${CMAKE_BINARY_DIR}/kvx")
  if(ARG_OUTPUT_DIRECTORY)
    set(output "${ARG_OUTPUT_DIRECTORY}")
  endif()
  # A part the framework does not have yet fails here, by name, rather than at link time.
  foreach(part GRAPHICS SKIN)
    string(TOLOWER "${part}" folder)
    if(ARG_${part} AND NOT TARGET framework_${folder})
      message(FATAL_ERROR "add_kvx_library(${name} ${part} ...): the framework has no ${folder} part yet "
        "(framework/${folder}/CMakeLists.txt); a library can use it once that part is built")
    endif()
  endforeach()
  add_library(${name} MODULE ${ARG_UNPARSED_ARGUMENTS})
  set(parts framework_core)
  if(ARG_PROCESSOR)
    list(APPEND parts framework_processor)
  endif()
  # Every library with GUI support carries the colour tables, drawn or not.
  if(ARG_GUI OR ARG_GRAPHICS OR ARG_SKIN)
    list(APPEND parts framework_gui framework_colour_tables)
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
    LIBRARY_OUTPUT_DIRECTORY "${output}"
    RUNTIME_OUTPUT_DIRECTORY "${output}")
  if(WIN32)
    # -s: the debug information of the static runtime would carry the build machine's paths.
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++ -s)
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
    # An edited description relinks the library, so that the copy beside it follows.
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${description}")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${description}" "${output}/${name}.json")
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set_property(GLOBAL APPEND PROPERTY KVX_LIBRARIES ${name})
  endif()
endfunction()

# Framework folders are object libraries compiled once with the plug-in flags.
function(add_framework_part name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE project_warnings project_sanitizers)
endfunction()
