# project_warnings: the warning set every target of ours compiles with.
add_library(project_warnings INTERFACE)
if(MSVC)
  target_compile_options(project_warnings INTERFACE /W4 $<$<BOOL:${KVX_WARNINGS_AS_ERRORS}>:/WX>)
else()
  # KVX_WARNING_FLAGS (KvxLibrary.cmake): the libraries, here and outside, compile with the same.
  target_compile_options(project_warnings INTERFACE ${KVX_WARNING_FLAGS} $<$<BOOL:${KVX_WARNINGS_AS_ERRORS}>:-Werror>)
endif()
