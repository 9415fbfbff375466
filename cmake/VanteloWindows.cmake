# What a Windows cross-build needs that Debian does not ship built for it:
# GoogleTest, compiled here from the sources of libgtest-dev, and toml++,
# used header-only from libtomlplusplus-dev.  Included by the top-level
# CMakeLists.txt in place of find_package(GTest) and pkg-config.

set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# The Debian header directory also holds glibc's headers, which must never
# reach the cross-compiler: offer toml++ alone through a directory of its own.
set(vantelo_toml_include ${CMAKE_BINARY_DIR}/toml-include)
file(MAKE_DIRECTORY ${vantelo_toml_include})
file(CREATE_LINK /usr/include/toml++ ${vantelo_toml_include}/toml++ SYMBOLIC)
foreach(target tomlplusplus::tomlplusplus PkgConfig::TOMLPLUSPLUS)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${vantelo_toml_include}
    INTERFACE_COMPILE_DEFINITIONS "TOML_HEADER_ONLY=1")
endforeach()
# Only the service's CMakeLists asks pkg-config for toml++; it finds the
# target above.
set(TOMLPLUSPLUS_FOUND TRUE)

# nlohmann/json, header-only, for the service's Redfish client: offered the
# same way, from a directory that holds it alone.
file(CREATE_LINK /usr/include/nlohmann ${vantelo_toml_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${vantelo_toml_include})

# Each test program is an .exe that CTest starts through wine, in the build
# tree's own prefix (tools/windows.sh creates it and keeps one wineserver
# for the run).  The executables and DLLs of the build all sit in bin/,
# where Windows finds a program's DLLs: beside it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)

# Wine shows the host's file system as drive Z:, so a build-tree path that a
# test program is given at compile time is that drive and the host's path.
set(VANTELO_HOST_DRIVE "Z:")

# Listing a test program's cases runs it, under wine: at test time, with the
# run's one wineserver, not at build time.
set(VANTELO_TEST_DISCOVERY DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
