# The Debian package that cpack -G DEB makes in the build directory, and
# what it and `cmake --install` install besides the programs, the pages and
# the job script: the modulefile, the documents, and links to this build's
# MPI launcher.
#
# A build against Open MPI is the package matkit under /opt/matkit, one
# against MPICH the package matkit-mpich under /opt/matkit-mpich: the two
# share no file, so a site can install both. A site's package under /opt
# keeps all of itself in its own folder there, but for what Debian keeps in
# /usr/share/doc/<package> for every package: the copyright file, the
# changelog and the documents (moved there from the prefix's share/doc as
# the package is built, by cpack_pre_build.cmake, so that `cmake --install`
# writes nothing outside its prefix).
if(KIT_MPI_FAMILY STREQUAL "mpich")
  set(KIT_PACKAGE_NAME matkit-mpich)
  set(KIT_OTHER_PACKAGE_NAME matkit)
  set(KIT_MPI_FAMILY_NAME MPICH)
  # mpich brings Hydra, its launcher.
  set(KIT_LAUNCHER_PACKAGE mpich)
  set(KIT_MPI_DEV_PACKAGE libmpich-dev)
else()
  set(KIT_PACKAGE_NAME matkit)
  set(KIT_OTHER_PACKAGE_NAME matkit-mpich)
  set(KIT_MPI_FAMILY_NAME "Open MPI")
  # openmpi-bin brings mpirun and the daemons it starts on the nodes.
  set(KIT_LAUNCHER_PACKAGE openmpi-bin)
  set(KIT_MPI_DEV_PACKAGE libopenmpi-dev)
endif()

# The documents, README.md beside docs/ as in the source tree, so that the
# links between them hold.
set(KIT_DOC_DIR share/doc/${KIT_PACKAGE_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${KIT_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${KIT_DOC_DIR})

# The launcher of this build's MPI family as mpirun and mpiexec, in a folder
# that the modulefile puts first on PATH: a launcher of the other family
# would start every rank as a job of its own. Debian names each family's
# launcher mpiexec.openmpi or mpiexec.mpich beside the mpiexec that its
# alternatives choose; elsewhere the launcher that the build found is it.
get_filename_component(launcher_dir ${MPIEXEC_EXECUTABLE} DIRECTORY)
set(KIT_FAMILY_LAUNCHER ${launcher_dir}/mpiexec.${KIT_MPI_FAMILY})
if(NOT EXISTS ${KIT_FAMILY_LAUNCHER})
  set(KIT_FAMILY_LAUNCHER ${MPIEXEC_EXECUTABLE})
endif()
set(KIT_LAUNCHER_DIR libexec/${KIT_PACKAGE_NAME}/bin)
set(launcher_links ${CMAKE_BINARY_DIR}/packaging/launcher)
file(MAKE_DIRECTORY ${launcher_links})
foreach(name mpirun mpiexec)
  file(CREATE_LINK ${KIT_FAMILY_LAUNCHER} ${launcher_links}/${name} SYMBOLIC)
  install(FILES ${launcher_links}/${name} DESTINATION ${KIT_LAUNCHER_DIR})
endforeach()

# The modulefile holds the prefix it was installed under, which is known
# only at install time (`cmake --install --prefix`, or cpack's): it is made
# here with the prefix left as @KIT_INSTALL_ROOT@, filled in as it installs
# into the build tree, and installed from there by the rule after it.
set(KIT_INSTALL_ROOT "@KIT_INSTALL_ROOT@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/modulefile.in ${CMAKE_BINARY_DIR}/packaging/modulefile @ONLY)
set(installed_modulefile ${CMAKE_BINARY_DIR}/packaging/installed/${PROJECT_VERSION})
install(CODE "
  set(KIT_INSTALL_ROOT \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_BINARY_DIR}/packaging/modulefile\" \"${installed_modulefile}\" @ONLY)
")
install(FILES ${installed_modulefile} DESTINATION share/modulefiles/${KIT_PACKAGE_NAME})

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
# python3 for the Python module, which Debian's python3 finds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${KIT_LAUNCHER_PACKAGE}, python3")
# The Python module's arrays, and mpi4py for its product over a communicator;
# the headers' mpi.h for a user's own programs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-numpy, ${KIT_MPI_DEV_PACKAGE}")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3-mpi4py)
# cpack strips the programs itself as it moves their debug symbols (the
# release build's -g) to <package>-dbgsym, so the install must not strip them.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The project has no public address, so the package has no Homepage field.
# The index of the pages for whatis and apropos is made as the package is
# installed and removed before it goes (maintainer_scripts/), which get
# 0755 in the package whatever their source's mode.
foreach(script postinst prerm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/maintainer_scripts/${script}.in
                 ${CMAKE_BINARY_DIR}/packaging/maintainer_scripts/${script} @ONLY)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/maintainer_scripts/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Two runs of cpack over one build make the same bytes: the time of every
# file in the package is that of the source's last change
# (cpack_project_config.cmake sets SOURCE_DATE_EPOCH as cpack starts).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project_config.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_pre_build.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_post_build.cmake)
set(CPACK_KIT_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_KIT_COPYRIGHT ${CMAKE_CURRENT_LIST_DIR}/copyright)
set(CPACK_KIT_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/changelog)
set(CPACK_KIT_DOC_DIR ${KIT_DOC_DIR})
# Debian's python3 finds the module of the Open MPI package, whose MPI is
# mpi4py's, through a .pth file of its own; the MPICH package's module is on
# PYTHONPATH once its modulefile is loaded.
if(NOT KIT_MPI_FAMILY STREQUAL "mpich")
  set(CPACK_KIT_PYTHON_PATH_FILE ${KIT_PYTHON_DIR})
endif()
include(CPack)
