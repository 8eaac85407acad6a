# The Windows backend is part of the platform library: the record's constructor builds it.
file(GLOB win32_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/src/*.cpp)
target_sources(tervalo_platform PRIVATE ${win32_sources})
target_compile_definitions(tervalo_platform PUBLIC UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN
  _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_link_libraries(tervalo_platform PUBLIC user32 gdi32 shcore shell32)
target_include_directories(tervalo_platform
  PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/win32/include
  PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/win32/src)

# Tests on Wine's desktop: they share its pointer, keyboard focus and clipboard, so one runs at a time.
file(GLOB win32_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/tests/*.cpp)
if(win32_tests)
  tervalo_add_test(tervalo_platform_win32_tests SOURCES ${win32_tests}
    LIBS tervalo::platform PROPERTIES RESOURCE_LOCK wine_desktop)
  target_include_directories(tervalo_platform_win32_tests PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/tests ${CMAKE_CURRENT_SOURCE_DIR}/win32/src)
endif()
