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

# The command line and JSON of velsyscfg: header-only too, each through a
# directory of its own for the same reason.
function(vantelo_header_only_library target header_dir)
  set(include_dir ${CMAKE_BINARY_DIR}/${header_dir}-include)
  file(MAKE_DIRECTORY ${include_dir})
  file(CREATE_LINK /usr/include/${header_dir} ${include_dir}/${header_dir} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${include_dir})
endfunction()
vantelo_header_only_library(CLI11::CLI11 CLI)
vantelo_header_only_library(nlohmann_json::nlohmann_json nlohmann)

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
