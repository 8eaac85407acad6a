# What the Windows cross build takes from the build machine's Debian packages: GoogleTest built from
# the sources of `googletest`, and fmt and spdlog used header-only from their Linux headers. Only the
# needed folders are exposed, so the compiler never sees the host's C library headers.
set(tervalo_host_include ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${tervalo_host_include}/linux)
file(CREATE_LINK /usr/include/fmt ${tervalo_host_include}/fmt SYMBOLIC)
file(CREATE_LINK /usr/include/spdlog ${tervalo_host_include}/spdlog SYMBOLIC)
# The key table carries the Linux key numbers by their names; the header only defines constants.
file(CREATE_LINK /usr/include/linux/input-event-codes.h ${tervalo_host_include}/linux/input-event-codes.h SYMBOLIC)

add_library(tervalo_host_headers INTERFACE)
target_include_directories(tervalo_host_headers SYSTEM INTERFACE ${tervalo_host_include})
target_compile_definitions(tervalo_host_headers INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS tervalo_host_headers)
add_library(spdlog::spdlog ALIAS tervalo_host_headers)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)  # defines GTest::*

# Programs run under Wine, in a prefix of this build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run ${CMAKE_BINARY_DIR}/wineprefix)
