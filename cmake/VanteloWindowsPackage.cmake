# The Windows installer: vantelo-<version>-win64.exe, made by CPack's NSIS
# generator (makensis).  Program Files\Vantelo\bin holds vantelo.exe with
# velsyscfg.dll and quornrte.dll beside it, where LoadLibraryA's search by
# plain name finds them; share\vantelo holds the panel file.
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME Vantelo)
set(CPACK_PACKAGE_VENDOR Vantelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME vantelo-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Vantelo)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Vantelo)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_DISPLAY_NAME Vantelo)
set(CPACK_NSIS_PACKAGE_NAME Vantelo)
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# A 64-bit installer (Debian's NSIS has the amd64 stubs): it installs a
# 64-bit program, and needs no 32-bit Windows layer to run.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
# The Start-menu entry.
set(CPACK_PACKAGE_EXECUTABLES vantelo Vantelo)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ${CMAKE_INSTALL_BINDIR})
include(CPack)
