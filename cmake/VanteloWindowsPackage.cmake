# The Windows installer: vantelo-<version>-win64.exe, made by CPack's NSIS
# generator (makensis) from the project's own script, cmake/nsis/NSIS.template.in
# (docs/windows.md#the-installer).  Two components:
#   Unspecified  bin\vantelo.exe (a window program) and bin\vantelo.com (its
#                console launcher), bin\velsyscfg.exe, bin\quornrte.dll,
#                share\vantelo\Vantelo.uir, the licence and doc\ (HTML);
#   simulator    bin\simulator\velsyscfg.dll, the simulated chassis, optional
#                and off by default where the system has a velsyscfg.dll.

# The documents as HTML pages in doc\, made at build time: the user guide,
# the documents it links, and the man pages.
find_program(VANTELO_MARKDOWN markdown_py REQUIRED)  # python3-markdown
find_program(VANTELO_MANDOC mandoc REQUIRED)
set(html_dir ${CMAKE_BINARY_DIR}/doc-html)
file(GLOB man_pages ${PROJECT_SOURCE_DIR}/docs/man/*.[1-9])
set(html_pages "")
foreach(source ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/user-guide.md
               ${PROJECT_SOURCE_DIR}/docs/app.md ${PROJECT_SOURCE_DIR}/docs/runtime.md
               ${PROJECT_SOURCE_DIR}/docs/service.md ${PROJECT_SOURCE_DIR}/docs/system-description.md
               ${PROJECT_SOURCE_DIR}/docs/redfish.md ${PROJECT_SOURCE_DIR}/docs/remote.md
               ${PROJECT_SOURCE_DIR}/docs/windows.md ${man_pages})
  get_filename_component(name ${source} NAME)
  string(REGEX REPLACE "\\.md$" "" name "${name}")
  set(page ${html_dir}/${name}.html)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${page} -DMARKDOWN=${VANTELO_MARKDOWN}
            -DMANDOC=${VANTELO_MANDOC} -P ${PROJECT_SOURCE_DIR}/cmake/VanteloHtmlPage.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/VanteloHtmlPage.cmake
    COMMENT "HTML page of ${name}")
  list(APPEND html_pages ${page})
endforeach()
add_custom_target(vantelo_html_docs ALL DEPENDS ${html_pages})
install(FILES ${html_pages} DESTINATION doc)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME Vantelo)
set(CPACK_PACKAGE_VENDOR Vantelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME vantelo-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Vantelo)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The project's own installer script in place of CPack's.
set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake/nsis)
# Each component staged in a folder of its own, which the script installs
# from: the program always, the simulator as the user chooses.
set(CPACK_COMPONENTS_ALL Unspecified simulator)
set(CPACK_COMPONENTS_GROUPING IGNORE)

# Uninstall.exe, which runs the uninstaller and ends with its status
# (packaging/windows/uninstall_launcher.c says why it is needed).
add_executable(vantelo_uninstall_launcher ${PROJECT_SOURCE_DIR}/packaging/windows/uninstall_launcher.c)
set_target_properties(vantelo_uninstall_launcher PROPERTIES OUTPUT_NAME Uninstall WIN32_EXECUTABLE ON
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/installer-bin)
target_include_directories(vantelo_uninstall_launcher PRIVATE ${PROJECT_SOURCE_DIR}/platform/common/include)
target_link_libraries(vantelo_uninstall_launcher PRIVATE shell32)
install(TARGETS vantelo_uninstall_launcher RUNTIME DESTINATION .)
include(CPack)
