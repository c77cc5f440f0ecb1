# The module's test: runs test/patch.json with kvxhost and compares what it wrote with
# the golden files (test/golden), which `-DUPDATE=ON` replaces instead.
#   cmake -DKVXHOST=... -DLIBRARY_DIR=... -DPATCH=... -DGOLDEN=... -DOUTPUT=... -P RunPatch.cmake
file(REMOVE_RECURSE "${OUTPUT}")
execute_process(COMMAND "${KVXHOST}" run "${PATCH}" -o "${OUTPUT}" --lib-dir "${LIBRARY_DIR}" --fail-on-warning -q
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kvxhost run ${PATCH} failed (exit ${status})")
endif()
foreach(file gain.wav before.png after.png)
  if(UPDATE)
    file(COPY_FILE "${OUTPUT}/${file}" "${GOLDEN}/${file}")
    continue()
  endif()
  execute_process(COMMAND "${KVXHOST}" diff "${OUTPUT}/${file}" "${GOLDEN}/${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OUTPUT}/${file} differs from the golden ${GOLDEN}/${file} (kvxhost diff above)")
  endif()
endforeach()
