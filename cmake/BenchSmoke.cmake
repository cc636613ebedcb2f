# Every benchmark program runs once in the test build (scripts/test, and so
# CI): each of its benchmarks one iteration at the smallest time, on the
# smaller inputs the program keeps for that run (QM_BENCH_SMOKE=1), so that a
# benchmark that no longer runs fails the tests. A benchmark that ends with
# an error ("ERROR OCCURRED", SkipWithError) fails as well as one that ends
# its program. The figures of such a run say nothing: scripts/bench measures.
# Such a run takes seconds of CPU; its time-out leaves room for a machine whose
# cores are busy with other work (at load 30 to 40 a program gets a fifth of a
# core or less), as the tests' own do.
# The application's benchmarks (defined after its tests) run as its tests do,
# below the program that ends what they leave running, with an opener that
# opens nothing (app/tests/CMakeLists.txt).
function(qm_add_bench_smoke_test target)
  if(NOT QM_BUILD_TESTS)
    return()
  endif()
  set(launcher)
  set(opener)
  if(TARGET quillmate_test_reaper)
    set(launcher $<TARGET_FILE:quillmate_test_reaper>)
    set(opener "PATH=path_list_prepend:${PROJECT_SOURCE_DIR}/app/tests/common/opener")
  endif()
  add_test(NAME bench.${target} COMMAND ${launcher} $<TARGET_FILE:${target}> --benchmark_min_time=0 ${ARGN})
  set_tests_properties(bench.${target} PROPERTIES
    ENVIRONMENT "QM_BENCH_SMOKE=1;QT_QPA_PLATFORM=offscreen"
    FAIL_REGULAR_EXPRESSION "ERROR OCCURRED"
    LABELS bench
    TIMEOUT 600)
  if(opener)
    set_tests_properties(bench.${target} PROPERTIES ENVIRONMENT_MODIFICATION "${opener}")
  endif()
endfunction()
