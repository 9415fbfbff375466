# vantelo_add_fuzz_target(NAME SOURCES src... LIBRARIES lib... CORPUS dir [MAX_LEN bytes])
#
# A fuzz target is a source that defines LLVMFuzzerTestOneInput.  In a fuzz
# build (VANTELO_FUZZ=ON, clang) it becomes a libFuzzer binary fuzz_NAME that
# tools/check.sh runs against CORPUS.  In every other build it is linked with
# a small replay driver and the test fuzz_NAME_corpus feeds it every file of
# CORPUS, so inputs that once crashed or hung stay ordinary regression tests.
# MAX_LEN is the longest input the fuzzer makes (libFuzzer's -max_len); give
# it when the seeds that matter are longer than libFuzzer's own guess.
function(vantelo_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS;MAX_LEN" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBRARIES})
  if(VANTELO_FUZZ)
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
    add_test(NAME fuzz_${name}_corpus COMMAND fuzz_${name} ${ARG_CORPUS})
    set_tests_properties(fuzz_${name}_corpus PROPERTIES TIMEOUT 120)
  endif()
  set_property(GLOBAL APPEND PROPERTY VANTELO_FUZZ_TARGETS "fuzz_${name}=${ARG_CORPUS}=${ARG_MAX_LEN}")
endfunction()
