# Run by cpack once it has installed the kit into its staging directory and
# before it builds the package: the package's copyright file and changelog,
# in the folder where Debian keeps them for every package. It lies outside
# the package's prefix, so `cmake --install` does not write there.
set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_KIT_COPYRIGHT}" "${doc}/copyright")
execute_process(COMMAND gzip -9nc "${CPACK_KIT_CHANGELOG}" OUTPUT_FILE "${doc}/changelog.Debian.gz"
                COMMAND_ERROR_IS_FATAL ANY)
