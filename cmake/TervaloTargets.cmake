# Shared helpers for the modules' CMakeLists.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(NOT TERVALO_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# tervalo_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable; every TEST becomes its own CTest entry.
function(tervalo_add_test name)
  if(TERVALO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()

# tervalo_add_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
# A libFuzzer target built with g++: clang 14 cannot compile libstdc++ 12's <expected>, so coverage
# comes from gcc's trace-pc hook feeding libFuzzer's extra counters (see cmake/fuzz_coverage.cpp).
function(tervalo_add_fuzzer name)
  if(NOT TERVALO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  find_file(TERVALO_LIBFUZZER libclang_rt.fuzzer-x86_64.a
            PATHS /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux /usr/lib/llvm-14/lib/clang/14/lib/linux
            REQUIRED NO_DEFAULT_PATH)
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_coverage.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} -Wl,--allow-multiple-definition ${TERVALO_LIBFUZZER})
endfunction()

# Coverage instrumentation for the code a fuzzer exercises (call on the libraries under test).
function(tervalo_fuzz_instrument target)
  if(TERVALO_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize-coverage=trace-pc,trace-cmp)
  endif()
endfunction()
