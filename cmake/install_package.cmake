# The installed package: find_package(dotplan) gives dotplan::dotplan (the
# shared library) and dotplan::dotplan_static; pkg-config finds dotplan.pc.
include(CMakePackageConfigHelpers)
set(DOTPLAN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dotplan)
install(EXPORT dotplanTargets NAMESPACE dotplan:: DESTINATION ${DOTPLAN_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dotplanConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/dotplanConfig.cmake INSTALL_DESTINATION ${DOTPLAN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dotplanConfigVersion.cmake VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dotplanConfig.cmake ${PROJECT_BINARY_DIR}/dotplanConfigVersion.cmake
        DESTINATION ${DOTPLAN_CMAKE_DIR})

# The prefix is found from where the file lies, so that an installed tree can
# be moved (or installed with --prefix to somewhere else).
file(RELATIVE_PATH DOTPLAN_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/dotplan.pc.in ${PROJECT_BINARY_DIR}/dotplan.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dotplan.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# cmake --build BUILD --target uninstall removes what cmake --install put in
# place, as install_manifest.txt lists it.
add_custom_target(uninstall
                  COMMAND ${CMAKE_COMMAND} -DDOTPLAN_MANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
                          -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
                  COMMENT "Removing the files of the last cmake --install" VERBATIM)
