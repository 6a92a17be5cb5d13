# Helpers shared by every library folder.

# zarnu_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...>)
# One test program per library; every test case becomes a CTest test with the
# library's label, so `ctest -L <label>` runs one library's tests.
function(zarnu_test name)
  if(NOT ZARNU_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${T_LABEL}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# zarnu_benchmark(<name> SOURCES <files...> LIBS <targets...>)
# Benchmark programs build only with ZARNU_BENCHMARKS (a Release build) and are
# never run by CI.
function(zarnu_benchmark name)
  if(NOT ZARNU_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# zarnu_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
# libFuzzer targets build only with ZARNU_FUZZ under clang.
function(zarnu_fuzzer name)
  if(NOT ZARNU_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
