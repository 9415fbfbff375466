# What a program of another project needs to build against the two shared
# libraries, in the component "development" (the vantelo-dev package):
# the headers in include/vantelo/, pkg-config files velsyscfg.pc and
# quornrte.pc, and a CMake package:
#   find_package(Vantelo REQUIRED)
#   target_link_libraries(app PRIVATE Vantelo::quornrte Vantelo::velsyscfg)
include(CMakePackageConfigHelpers)

set(VANTELO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vantelo)

install(TARGETS velsyscfg_headers quornrte_headers EXPORT VanteloTargets)
install(EXPORT VanteloTargets NAMESPACE Vantelo:: DESTINATION ${VANTELO_CMAKE_DIR} COMPONENT development)
configure_package_config_file(packaging/VanteloConfig.cmake.in ${CMAKE_BINARY_DIR}/packaging/VanteloConfig.cmake
                              INSTALL_DESTINATION ${VANTELO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/VanteloConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/VanteloConfig.cmake ${CMAKE_BINARY_DIR}/packaging/VanteloConfigVersion.cmake
        DESTINATION ${VANTELO_CMAKE_DIR} COMPONENT development)

# The .pc files name their directories relative to ${prefix}, so an
# installed tree can be moved; @ONLY keeps pkg-config's own ${...}.
file(RELATIVE_PATH VANTELO_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
set(pc_velsyscfg "System-configuration service of Vantelo (a simulated PXI chassis by default)")
set(pc_quornrte "GUI run-time engine of Vantelo: panels, controls, the event loop and its views")
# A program linked to the service is linked to the simulator's library
# (the system's own, of the same SONAME, answers at run time).
set(pc_link_dir_velsyscfg "/vantelo/simulator")
set(pc_link_dir_quornrte "")
foreach(pc_name velsyscfg quornrte)
  set(pc_description "${pc_${pc_name}}")
  set(pc_link_dir "${pc_link_dir_${pc_name}}")
  configure_file(packaging/library.pc.in ${CMAKE_BINARY_DIR}/packaging/${pc_name}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${pc_name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
endforeach()
