# The Debian package that cpack -G DEB makes in the build directory, and the
# modulefile that it and `cmake --install` install.
#
# A build against Open MPI is the package matkit under /opt/matkit, one
# against MPICH the package matkit-mpich under /opt/matkit-mpich: the two
# share no file, so a site can install both. A site's package under /opt
# keeps all of itself in its own folder there; only the copyright file and
# the changelog go where Debian keeps them for every package,
# /usr/share/doc/<package> (added as the package is built, by
# cpack_pre_build.cmake, so that `cmake --install` does not write there).
if(KIT_MPI_FAMILY STREQUAL "mpich")
  set(KIT_PACKAGE_NAME matkit-mpich)
  set(KIT_OTHER_PACKAGE_NAME matkit)
  set(KIT_MPI_FAMILY_NAME MPICH)
  # mpich brings Hydra, its launcher.
  set(KIT_LAUNCHER_PACKAGE mpich)
else()
  set(KIT_PACKAGE_NAME matkit)
  set(KIT_OTHER_PACKAGE_NAME matkit-mpich)
  set(KIT_MPI_FAMILY_NAME "Open MPI")
  # openmpi-bin brings mpirun and the daemons it starts on the nodes.
  set(KIT_LAUNCHER_PACKAGE openmpi-bin)
endif()

# The modulefile holds the prefix it was installed under, which is known
# only at install time (`cmake --install --prefix`, or cpack's): it is made
# here with the prefix left as @KIT_INSTALL_ROOT@, filled in as it installs.
set(KIT_INSTALL_ROOT "@KIT_INSTALL_ROOT@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/modulefile.in ${CMAKE_BINARY_DIR}/packaging/modulefile @ONLY)
install(CODE "
  set(KIT_INSTALL_ROOT \"\${CMAKE_INSTALL_PREFIX}\")
  set(modulefile \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/modulefiles/${KIT_PACKAGE_NAME}/${PROJECT_VERSION}\")
  message(STATUS \"Installing: \${modulefile}\")
  configure_file(\"${CMAKE_BINARY_DIR}/packaging/modulefile\" \"\${modulefile}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${modulefile}\")
")

# The package's version is the project's, and its Debian revision is the one
# of the changelog's newest entry, which must be of the same version.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog newest_entry LIMIT_COUNT 1)
if(NOT newest_entry MATCHES "^matkit \\(([^-]+)-([^)]+)\\)")
  message(FATAL_ERROR "packaging/changelog: its first line is not a Debian changelog entry: ${newest_entry}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: its newest entry is of version ${CMAKE_MATCH_1}, not the "
                      "project's ${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})

set(CPACK_PACKAGE_NAME ${KIT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "multiplication of 32-bit integer matrices on an MPI cluster (${KIT_MPI_FAMILY_NAME})")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_CURRENT_LIST_DIR}/description)
set(CPACK_PACKAGE_CONTACT "matkit developers <developers@matkit.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/${KIT_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE matkit)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries that the programs link (the MPI library among them)
# become dependencies by dpkg-shlibdeps; the launcher's package is added.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${KIT_LAUNCHER_PACKAGE})
# cpack strips the programs itself as it moves their debug symbols (the
# release build's -g) to <package>-dbgsym, so the install must not strip them.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_pre_build.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_post_build.cmake)
set(CPACK_KIT_COPYRIGHT ${CMAKE_CURRENT_LIST_DIR}/copyright)
set(CPACK_KIT_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/changelog)
include(CPack)
