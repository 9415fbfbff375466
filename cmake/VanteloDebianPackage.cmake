# The Debian packages, made by `cpack -G DEB` (./build.sh package), one a
# component, following Debian's policy for shared libraries:
#   vantelo_<version>_<arch>.deb            the programs vantelo and
#       velsyscfg, the panel file, the desktop entry, icon, AppStream
#       metainfo, man pages, bash completion and the documents;
#   libquornrte1_<version>_<arch>.deb       the GUI run-time engine
#       libquornrte.so.1 in the multiarch directory, with its view modules,
#       a shlibs file and the ldconfig trigger;
#   vantelo-simulator_<version>_<arch>.deb  the simulated service library
#       with its built-in system, in a directory of its own
#       (lib/<multiarch>/vantelo/simulator) that only Vantelo's loader opens,
#       and only when the system provides no service library: vantelo
#       suggests it;
#   vantelo-dev_<version>_<arch>.deb        headers, pkg-config and CMake
#       files.
# Only DEB settings live here; another generator keeps its own file.
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)

# Files that carry the version, and the gzip -9n copies that Debian wants
# for man pages and changelogs (-n: no time stamp, so builds repeat).
configure_file(packaging/org.vantelo.Vantelo.metainfo.xml ${packaging_out}/org.vantelo.Vantelo.metainfo.xml @ONLY)
set(man_pages docs/man/vantelo.1 docs/man/velsyscfg.1 docs/man/vantelo-script.5 docs/man/velsyscfg-system.5)
set(packaging_gzipped)
foreach(source ${man_pages} packaging/changelog)
  get_filename_component(name ${source} NAME)
  configure_file(${source} ${packaging_out}/${name} @ONLY)
  add_custom_command(OUTPUT ${packaging_out}/${name}.gz
                     COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${packaging_out}/${name} ${packaging_out}/${name}.gz
                     DEPENDS ${packaging_out}/${name} VERBATIM)
  list(APPEND packaging_gzipped ${packaging_out}/${name}.gz)
endforeach()
add_custom_target(vantelo_packaging_files ALL DEPENDS ${packaging_gzipped})
foreach(page ${man_pages})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${name})
  install(FILES ${packaging_out}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

install(FILES packaging/org.vantelo.Vantelo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/org.vantelo.Vantelo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${packaging_out}/org.vantelo.Vantelo.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The documents as the source tree has them, README.md beside docs/, so
# every link between them works where they are installed.
file(GLOB vantelo_documents LIST_DIRECTORIES false ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.md
     ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.png)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantelo)
install(FILES ${vantelo_documents} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantelo/docs)

# Every package carries the copyright file and the changelog in its own
# documentation directory.
set(vantelo_components Unspecified runtime simulator development)
set(vantelo_package_Unspecified vantelo)
set(vantelo_package_runtime libquornrte1)
set(vantelo_package_simulator vantelo-simulator)
set(vantelo_package_development vantelo-dev)
foreach(component ${vantelo_components})
  install(FILES packaging/copyright ${packaging_out}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${vantelo_package_${component}} COMPONENT ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${vantelo_package_${component}})
  set(CPACK_DEBIAN_${upper}_FILE_NAME DEB-DEFAULT)
endforeach()

# libquornrte1's shlibs file: programs built against this version need at
# least it.  The ldconfig trigger makes dpkg run ldconfig once, after all
# packages, instead of a call in a maintainer script.
file(WRITE ${packaging_out}/libquornrte1/shlibs "libquornrte 1 libquornrte1 (>= ${PROJECT_VERSION})\n")
configure_file(packaging/triggers ${packaging_out}/libquornrte1/triggers COPYONLY)

set(CPACK_PACKAGE_NAME vantelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vantelo developers")
set(CPACK_PACKAGE_CONTACT "The Vantelo developers <developers@vantelo.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${vantelo_components})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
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

Vantelo talks to the chassis through the system's own system-configuration
service library. To try it without hardware, install vantelo-simulator,
which the programs use only where the system has no service library.")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "GUI run-time engine of Vantelo
The run-time engine that Vantelo's panel runs on: panels, controls, the
event loop, its window, terminal and script views, argument checks,
library-error reports and resource tracking.")
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION "simulated PXI chassis for Vantelo
A system-configuration service library with a simulated PXI chassis and its
built-in system description (another can be named in VELSYSCFG_SYSTEM), for
trying Vantelo and velsyscfg without hardware. It is kept in a directory of
its own, so it answers only where the system provides no service library.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "development files for the libraries of Vantelo
Headers, pkg-config files (velsyscfg, quornrte) and a CMake package
(find_package(Vantelo)) for programs that use the system-configuration
service or the GUI run-time engine of Vantelo.")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS "libquornrte1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SUGGESTS "vantelo-simulator (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_ENHANCES "vantelo")
# The service loads these by soname for remote stations only, so
# dpkg-shlibdeps cannot see them (platform/service/CMakeLists.txt).
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS "libcurl3-gnutls, libgnutls30")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libquornrte1 (= ${PROJECT_VERSION}), vantelo-simulator (= ${PROJECT_VERSION})")
# Dependencies from the ELF files with dpkg-shlibdeps, which finds
# libquornrte.so.1 in the runtime component's tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux/runtime/usr/${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${packaging_out}/libquornrte1/shlibs ${packaging_out}/libquornrte1/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/VanteloDebianTrigger.cmake)
# The daemon's configuration file is the administrator's once installed.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/daemon/conffiles)
include(CPack)
