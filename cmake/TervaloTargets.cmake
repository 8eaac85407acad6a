# Shared helpers for the modules' CMakeLists.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(CMAKE_CROSSCOMPILING)
  include(${CMAKE_CURRENT_LIST_DIR}/TervaloCross.cmake)
  include(GoogleTest)
elseif(NOT TERVALO_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# tervalo_add_test(<name> SOURCES <files...> LIBS <targets...> [PROPERTIES <test properties...>])
# One GoogleTest executable; every TEST becomes its own CTest entry. A cross-built one lists its tests
# when CTest starts, since only then does its emulator have a display to run on.
function(tervalo_add_test name)
  if(TERVALO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  set(mode POST_BUILD)
  if(CMAKE_CROSSCOMPILING)
    set(mode PRE_TEST)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE ${mode} PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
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

# tervalo_library(<target> DIR <folder> [PUBLIC <deps...>] [PRIVATE <deps...>] [TEST_LIBS <deps...>])
# A static library from <folder>/src/*.cpp with headers in <folder>/include (or the module's include),
# and one test executable from <folder>/tests/*.cpp. Sources are globbed so that adding a file never
# means editing this list.
function(tervalo_library target)
  cmake_parse_arguments(L "" "DIR;INCLUDE" "PUBLIC;PRIVATE;TEST_LIBS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${L_DIR})
  if(NOT L_INCLUDE)
    set(L_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${L_INCLUDE})
    target_link_libraries(${target} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
    tervalo_fuzz_instrument(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${L_INCLUDE})
    target_link_libraries(${target} INTERFACE ${L_PUBLIC})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(tests AND NOT TERVALO_FUZZ)
    tervalo_add_test(${target}_tests SOURCES ${tests} LIBS ${target} ${L_TEST_LIBS})
    target_include_directories(${target}_tests PRIVATE ${dir}/tests)
  endif()
endfunction()

# Standalone Asio with coroutines, shared by every module that does I/O.
if(NOT TARGET tervalo_asio)
  add_library(tervalo_asio INTERFACE)
  # Asio otherwise picks its aligned allocator per file, by whether a standard header came first;
  # files that disagree free with the other one's deallocator.
  target_compile_definitions(tervalo_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
  # g++ 12 misreads Asio's coroutine-frame allocator as a new/delete mismatch.
  target_compile_options(tervalo_asio INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
  target_link_libraries(tervalo_asio INTERFACE Threads::Threads)
endif()
