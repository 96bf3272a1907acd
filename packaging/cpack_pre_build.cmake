# Run by cpack once it has installed the kit into its staging directory and
# before it builds the package: the package's copyright file and changelog,
# which lie outside its prefix, so that `cmake --install` does not write them.
include(${CMAKE_CURRENT_LIST_DIR}/debian_docs.cmake)
kit_add_debian_docs("${CPACK_TEMPORARY_INSTALL_DIRECTORY}" "${CPACK_PACKAGE_NAME}")
