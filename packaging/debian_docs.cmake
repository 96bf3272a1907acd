# The copyright file and the changelog of a package, in the folder where
# Debian keeps them for every package: /usr/share/doc/<package> under root,
# the package's tree. CPACK_KIT_COPYRIGHT and CPACK_KIT_CHANGELOG name them.
function(kit_add_debian_docs root package)
  set(doc "${root}/usr/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(COPY_FILE "${CPACK_KIT_COPYRIGHT}" "${doc}/copyright")
  execute_process(COMMAND gzip -9nc "${CPACK_KIT_CHANGELOG}" OUTPUT_FILE "${doc}/changelog.Debian.gz"
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()
