# The X11 backend is part of the platform library: the record's constructor builds it.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-randr xcb-xtest)
file(GLOB x11_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/x11/src/*.cpp)
target_sources(tervalo_platform PRIVATE ${x11_sources})
target_link_libraries(tervalo_platform PRIVATE PkgConfig::XCB)
target_include_directories(tervalo_platform
  PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/x11/include
  PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/x11/src)

# Tests against a real X server of their own.
pkg_check_modules(X11_TEST_CLIENT REQUIRED IMPORTED_TARGET x11 xtst)
file(GLOB x11_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/x11/tests/*.cpp)
if(x11_tests)
  tervalo_add_test(tervalo_platform_x11_tests SOURCES ${x11_tests}
    LIBS tervalo::platform tervalo::test_support PkgConfig::XCB PkgConfig::X11_TEST_CLIENT)
  target_include_directories(tervalo_platform_x11_tests PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/x11/tests ${CMAKE_CURRENT_SOURCE_DIR}/x11/src)
endif()
