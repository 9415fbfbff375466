# Run by CPack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS).
# CPack gives a package with a library below /usr/lib a postinst and a
# postrm that call ldconfig; libquornrte1's ldconfig trigger already makes
# dpkg run it once after all packages, so the scripts are taken out and the
# package is built again from the same tree.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(NOT name MATCHES "^libquornrte1_.*\\.deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
