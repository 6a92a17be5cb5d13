# Helpers shared by every library folder.

# The folder of this file, which also holds fuzz_seeds_test.cpp.
set(ZARNU_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# zarnu_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...>
#            [FIXED_PORT_TESTS <gtest filter>])
# One test program per library; every test case becomes a CTest test with the
# library's label, so `ctest -L <label>` runs one library's tests. The test
# cases that FIXED_PORT_TESTS names (a gtest filter, "A.*:B.c") listen on a
# fixed loopback port: they carry the CTest resource lock "fixed-ports", so
# no two of them run at once (they also hold FixedPortsLock, which keeps
# them apart from other runs on the machine). A parameterised case is named
# as GoogleTest names it, without its printed value (NO_PRETTY_VALUES): ctest
# pads every result line to the longest name, and a printed value can be a
# whole row long. A program lists its cases right after it is linked
# (POST_BUILD), beside the rest of the build, not one program after another
# as ctest starts; the bound on a listing is generous, for a loaded machine.
function(zarnu_test name)
  if(NOT ZARNU_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL;FIXED_PORT_TESTS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(NOT T_FIXED_PORT_TESTS)
    gtest_discover_tests(${name}
      DISCOVERY_MODE POST_BUILD DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      PROPERTIES LABELS "${T_LABEL}"
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE POST_BUILD DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    TEST_FILTER "-${T_FIXED_PORT_TESTS}"
    PROPERTIES LABELS "${T_LABEL}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  gtest_discover_tests(${name}
    DISCOVERY_MODE POST_BUILD DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    TEST_FILTER "${T_FIXED_PORT_TESTS}"
    PROPERTIES LABELS "${T_LABEL}" RESOURCE_LOCK fixed-ports
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# zarnu_benchmark(<name> SOURCES <files...> LIBS <targets...>)
# Benchmark programs build only with ZARNU_BENCHMARKS. They are run from a
# Release build (scripts/bench); the test build compiles them so that they keep
# building, and CI never runs them.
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

# zarnu_fuzz_seeds(<target> LABEL <label> SOURCE <x_fuzz.cpp> LIBS <targets...>)
# In every build with tests, a fuzz target's seed inputs replay as one test
# (FuzzSeedsTest.<target>, program <target>_seeds): the target's source is
# linked with fuzz_seeds_test.cpp and run over each file of the folder
# <target>_seeds beside the source. A missing or empty folder fails.
function(zarnu_fuzz_seeds target)
  if(NOT ZARNU_TESTS)
    return()
  endif()
  cmake_parse_arguments(S "" "LABEL;SOURCE" "LIBS" ${ARGN})
  get_filename_component(dir ${S_SOURCE} DIRECTORY)
  zarnu_test(${target}_seeds LABEL ${S_LABEL}
             SOURCES ${S_SOURCE} ${ZARNU_CMAKE_DIR}/fuzz_seeds_test.cpp
             LIBS ${S_LIBS})
  target_compile_definitions(${target}_seeds PRIVATE
    ZARNU_FUZZ_TARGET=${target} ZARNU_FUZZ_SEEDS="${dir}/${target}_seeds")
endfunction()

# zarnu_package(<name> LABEL <label> [DEPS <targets...>] [TEST_DEPS <targets...>]
#                [FIXED_PORT_TESTS <gtest filter>])
# A package is one folder: every .cpp in it goes into library <name>, except
#   *_test.cpp     the package's tests (program <name>_test, CTest label <label>),
#   *_testing.cpp  test support (library <name>_testing, linked into the tests),
#   *_bench.cpp    benchmark programs (one per file, named after it),
#   *_fuzz.cpp     libFuzzer targets (one per file, named after it; the seeds
#                  of x_fuzz.cpp, in x_fuzz_seeds/, replay as a test),
#   *_main.cpp     helper programs the tests run (one per file, named after it).
function(zarnu_package name)
  cmake_parse_arguments(P "" "LABEL;FIXED_PORT_TESTS" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_srcs)
  set(test_srcs)
  set(testing_srcs)
  set(bench_srcs)
  set(fuzz_srcs)
  set(main_srcs)
  foreach(f ${all})
    if(f MATCHES "_test\\.cpp$")
      list(APPEND test_srcs ${f})
    elseif(f MATCHES "_testing\\.cpp$")
      list(APPEND testing_srcs ${f})
    elseif(f MATCHES "_bench\\.cpp$")
      list(APPEND bench_srcs ${f})
    elseif(f MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_srcs ${f})
    elseif(f MATCHES "_main\\.cpp$")
      list(APPEND main_srcs ${f})
    else()
      list(APPEND lib_srcs ${f})
    endif()
  endforeach()
  if(lib_srcs)
    add_library(${name} ${lib_srcs})
    target_link_libraries(${name} PUBLIC ${P_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${P_DEPS})
  endif()
  set(support)
  if(testing_srcs AND (ZARNU_TESTS OR ZARNU_FUZZ OR ZARNU_BENCHMARKS))
    add_library(${name}_testing ${testing_srcs})
    # GoogleTest is a static library: only the programs that link the test
    # support link it, once each; a shared support library leaves its
    # references to GoogleTest to them, so no process holds two copies of
    # GoogleTest's state.
    target_link_libraries(${name}_testing PUBLIC ${name} ${P_TEST_DEPS})
    target_link_libraries(${name}_testing INTERFACE
      "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:GTest::gmock;GTest::gtest>")
    target_include_directories(${name}_testing SYSTEM PRIVATE
      $<TARGET_PROPERTY:GTest::gmock,INTERFACE_INCLUDE_DIRECTORIES>
      $<TARGET_PROPERTY:GTest::gtest,INTERFACE_INCLUDE_DIRECTORIES>)
    set(support ${name}_testing)
  endif()
  if(test_srcs)
    zarnu_test(${name}_test LABEL ${P_LABEL} SOURCES ${test_srcs}
               LIBS ${name} ${support} ${P_TEST_DEPS} FIXED_PORT_TESTS "${P_FIXED_PORT_TESTS}")
  endif()
  if(ZARNU_TESTS)
    foreach(f ${main_srcs})
      get_filename_component(prog ${f} NAME_WE)
      add_executable(${prog} ${f})
      target_link_libraries(${prog} PRIVATE ${name} ${support} ${P_TEST_DEPS})
      if(TARGET ${name}_test)
        add_dependencies(${name}_test ${prog})
      endif()
    endforeach()
  endif()
  foreach(f ${bench_srcs})
    get_filename_component(prog ${f} NAME_WE)
    zarnu_benchmark(${prog} SOURCES ${f} LIBS ${name} ${P_TEST_DEPS})
  endforeach()
  foreach(f ${fuzz_srcs})
    get_filename_component(prog ${f} NAME_WE)
    zarnu_fuzzer(${prog} SOURCES ${f} LIBS ${name})
    zarnu_fuzz_seeds(${prog} LABEL ${P_LABEL} SOURCE ${f} LIBS ${name} ${support} ${P_TEST_DEPS})
  endforeach()
endfunction()

# zarnu_subdirectories(): adds every direct subfolder that has a CMakeLists.txt,
# in name order, so a new package folder needs no edit elsewhere.
macro(zarnu_subdirectories)
  file(GLOB _zarnu_children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT _zarnu_children)
  foreach(_zarnu_child ${_zarnu_children})
    get_filename_component(_zarnu_dir ${_zarnu_child} DIRECTORY)
    add_subdirectory(${_zarnu_dir})
  endforeach()
endmacro()

# zarnu_static_programs(<programs...>)
# In the sanitized build, whose libraries are shared ones (see the top
# CMakeLists.txt), the programs named still link every library of this
# repository statically, from the same objects, collected in thin archives
# that copy none of them. The tests start these programs thousands of times
# in a run, and each start of a program on shared libraries relocates, page
# by page, the sanitizers' data of every library it loads; a program linked
# at a fixed address relocates nothing and touches only the pages it uses.
# The test programs themselves stay on the shared libraries.
function(zarnu_static_programs)
  if(NOT (ZARNU_SANITIZE AND BUILD_SHARED_LIBS))
    return()
  endif()
  foreach(prog ${ARGN})
    get_target_property(libs ${prog} LINK_LIBRARIES)
    _zarnu_static_links(mapped "${libs}")
    set_property(TARGET ${prog} PROPERTY LINK_LIBRARIES "${mapped}")
  endforeach()
endfunction()

# The link list libs with each of this repository's libraries replaced by
# its static twin (made on first use), into out.
function(_zarnu_static_links out libs)
  set(mapped)
  foreach(lib IN LISTS libs)
    if(TARGET ${lib})
      get_target_property(imported ${lib} IMPORTED)
      get_target_property(type ${lib} TYPE)
      if(NOT imported AND type MATCHES "^(SHARED|INTERFACE)_LIBRARY$")
        _zarnu_static_twin(${lib})
        set(lib ${lib}_static)
      endif()
    endif()
    list(APPEND mapped ${lib})
  endforeach()
  set(${out} "${mapped}" PARENT_SCOPE)
endfunction()

# <name>_static: the library name as a thin static archive of its own
# objects (an interface library for an interface one), with the same usage
# requirements and its own links replaced by their twins.
function(_zarnu_static_twin name)
  if(TARGET ${name}_static)
    return()
  endif()
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    add_library(${name}_static INTERFACE)
    set(links)
  else()
    add_library(${name}_static STATIC $<TARGET_OBJECTS:${name}>)
    set_target_properties(${name}_static PROPERTIES
      STATIC_LIBRARY_OPTIONS "--thin" LINKER_LANGUAGE CXX)
    get_target_property(links ${name} LINK_LIBRARIES)
    if(NOT links)
      set(links)
    endif()
  endif()
  get_target_property(interface_links ${name} INTERFACE_LINK_LIBRARIES)
  if(interface_links)
    list(APPEND links ${interface_links})
  endif()
  list(REMOVE_DUPLICATES links)
  _zarnu_static_links(mapped "${links}")
  target_link_libraries(${name}_static INTERFACE ${mapped})
  foreach(prop INCLUDE_DIRECTORIES SYSTEM_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS
               COMPILE_FEATURES SOURCES LINK_OPTIONS LINK_DIRECTORIES)
    get_target_property(value ${name} INTERFACE_${prop})
    if(value)
      set_property(TARGET ${name}_static PROPERTY INTERFACE_${prop} "${value}")
    endif()
  endforeach()
endfunction()
