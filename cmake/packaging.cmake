# Install rules beyond the library and its header: the CMake package
# (find_package(sorvane CONFIG) -> sorvane::sorvane, with a version file)
# and the pkg-config file sorvane.pc.
include(CMakePackageConfigHelpers)

set(SORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/sorvane)
install(EXPORT sorvaneTargets NAMESPACE sorvane:: DESTINATION ${SORVANE_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/sorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sorvaneConfig.cmake INSTALL_DESTINATION ${SORVANE_CMAKE_DIR})
# The soname carries the major version, so any release of one major
# version serves a program built against another.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sorvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sorvaneConfig.cmake ${PROJECT_BINARY_DIR}/sorvaneConfigVersion.cmake
  DESTINATION ${SORVANE_CMAKE_DIR})

# The prefix in sorvane.pc is the one installed to, which
# `cmake --install --prefix` may change after configuring: the file is
# written in two steps, the prefix filled in by the install itself.
set(SORVANE_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(SORVANE_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(SORVANE_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/sorvane.pc.in ${PROJECT_BINARY_DIR}/sorvane.pc.in @ONLY)
install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/sorvane.pc.in\" \"${PROJECT_BINARY_DIR}/sorvane.pc\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/sorvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
