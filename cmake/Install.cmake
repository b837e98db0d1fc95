# Install layout and the files that let other projects use our two C
# libraries: versioned shared objects, headers, pkg-config and CMake package
# files. Runtime files go to the component "runtime" (the default), what a
# developer needs to build against pxk or remfile to "dev".

set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME runtime)
set(PROJECT_PACKAGE_NAME shotmeta-rexx-tools)
set(CMAKE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_PACKAGE_NAME})
# The major version that goes into the SONAME of libpxk and libremfile.
set(PROJECT_SOVERSION 1)

# The REXX modules libpxkfuncs.so and libxferlib.so are installed by their
# components into the library folder: regina loads them with dlopen by
# their plain file name, so they belong in a folder the dynamic loader
# searches. Regina's own add-on folder would do on Debian too, but its name
# carries Regina's version (regina-rexx/3.6), which the next interpreter
# release changes; the library folder does not.

# Installed programs and modules find the installed libraries beside them,
# unless the library folder is one the loader searches anyway (a system
# prefix such as /usr), where a run path is only in the way.
if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES
   AND NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_C_IMPLICIT_LINK_DIRECTORIES)
  set(CMAKE_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()

include(CMakePackageConfigHelpers)

# project_install_library(target DESCRIPTION text HEADERS files...)
# Installs a shared library with a versioned SONAME (lib<target>.so.1), its
# headers, <target>.pc and the CMake package <target> (imported target
# <target>::<target>).
function(project_install_library target)
  cmake_parse_arguments(IL "" "DESCRIPTION" "HEADERS" ${ARGN})
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_SOVERSION})
  install(TARGETS ${target} EXPORT ${target}Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${IL_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

  # The prefix is found from where the file lies, so the same file serves a
  # package (/usr) and an install anywhere else.
  file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  set(PC_NAME ${target})
  set(PC_DESCRIPTION ${IL_DESCRIPTION})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/library.pc.in
                 ${PROJECT_BINARY_DIR}/pkgconfig/${target}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${target}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${target})
  install(EXPORT ${target}Targets NAMESPACE ${target}:: DESTINATION ${cmake_dir} COMPONENT dev)
  set(PACKAGE_TARGET ${target})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/templates/LibraryConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/cmake-package/${target}Config.cmake
                                INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake-package/${target}ConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/cmake-package/${target}Config.cmake
                ${PROJECT_BINARY_DIR}/cmake-package/${target}ConfigVersion.cmake
          DESTINATION ${cmake_dir} COMPONENT dev)
endfunction()
