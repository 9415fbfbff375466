# The Debian packages, made by `cpack -G DEB` (./build.sh package):
#   vantelo_<version>_amd64.deb      the programs, the two libraries with
#                                    their SONAMEs, the window module, the
#                                    panel file, the desktop entry, icon,
#                                    AppStream metainfo, man pages, bash
#                                    completion and the user guide;
#   vantelo-dev_<version>_amd64.deb  headers, pkg-config and CMake files.
# Only DEB settings live here; another generator keeps its own file.
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)

# Files that carry the version, and the gzip -9n copies that Debian wants
# for man pages and changelogs (-n: no time stamp, so builds repeat).
configure_file(packaging/org.vantelo.Vantelo.metainfo.xml ${packaging_out}/org.vantelo.Vantelo.metainfo.xml @ONLY)
set(packaging_gzipped)
foreach(source docs/man/vantelo.1 docs/man/velsyscfg.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  configure_file(${source} ${packaging_out}/${name} @ONLY)
  add_custom_command(OUTPUT ${packaging_out}/${name}.gz
                     COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${packaging_out}/${name} ${packaging_out}/${name}.gz
                     DEPENDS ${packaging_out}/${name} VERBATIM)
  list(APPEND packaging_gzipped ${packaging_out}/${name}.gz)
endforeach()
add_custom_target(vantelo_packaging_files ALL DEPENDS ${packaging_gzipped})

install(FILES packaging/org.vantelo.Vantelo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/org.vantelo.Vantelo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${packaging_out}/org.vantelo.Vantelo.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${packaging_out}/vantelo.1.gz ${packaging_out}/velsyscfg.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${packaging_out}/changelog.gz docs/user-guide.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantelo)
install(FILES packaging/copyright ${packaging_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantelo-dev COMPONENT development)

set(CPACK_PACKAGE_NAME vantelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vantelo developers")
set(CPACK_PACKAGE_CONTACT "The Vantelo developers <developers@vantelo.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Everything not named otherwise is in the default component, "Unspecified".
set(CPACK_COMPONENTS_ALL Unspecified development)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME vantelo)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME vantelo-dev)
set(CPACK_DEBIAN_UNSPECIFIED_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_DEVELOPMENT_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://vantelo.org/)
# Each package's description starts with its own synopsis line. CPack puts
# the one project-wide summary in front of every description unless the
# summary is its own "not set" value, so it is set to that value here.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "show and change the fan settings of a PXI chassis
Vantelo is a tool for test engineers with one panel that shows and changes
the cooling-fan settings of a PXI chassis attached to the local computer:
the fan mode (Auto or Safe Manual) and the user fan speed in RPM. The
velsyscfg command reads and sets them from a shell.

The package includes the GUI run-time engine and a system-configuration
service with a simulated chassis, so the tool can be tried without hardware.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "development files for the libraries of Vantelo
Headers, pkg-config files (velsyscfg, quornrte) and a CMake package
(find_package(Vantelo)) for programs that use the system-configuration
service or the GUI run-time engine of Vantelo.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "vantelo (= ${PROJECT_VERSION})")
# Dependencies from the ELF files with dpkg-shlibdeps; the package's own
# libraries get a shlibs file and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
# dpkg runs ldconfig once after all packages through the trigger.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/triggers
    ${CMAKE_CURRENT_SOURCE_DIR}/daemon/conffiles)
include(CPack)
