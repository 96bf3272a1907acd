# Run by cpack once it has installed the kit into its staging directory and
# before it builds the package: what Debian keeps in /usr/share/doc/<package>
# for every package, outside the package's prefix, where `cmake --install`
# does not write. The documents that the install put under the prefix's
# share/doc move there, compressed as Debian compresses documents (those of
# more than 4 kB, images aside); beside them go the copyright file and the
# changelog. Files get 0644 and folders 0755, whatever the source's modes.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(prefix_docs "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_KIT_DOC_DIR}")
set(doc "${root}/usr/share/doc/${CPACK_PACKAGE_NAME}")
set(data_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

foreach(folder usr usr/share usr/share/doc "usr/share/doc/${CPACK_PACKAGE_NAME}")
  file(MAKE_DIRECTORY "${root}/${folder}")
  file(CHMOD "${root}/${folder}" PERMISSIONS
       OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
file(COPY_FILE "${CPACK_KIT_COPYRIGHT}" "${doc}/copyright")
execute_process(COMMAND gzip -9nc "${CPACK_KIT_CHANGELOG}" OUTPUT_FILE "${doc}/changelog.Debian.gz"
                COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${doc}/copyright" "${doc}/changelog.Debian.gz" PERMISSIONS ${data_permissions})

file(GLOB documents LIST_DIRECTORIES true "${prefix_docs}/*")
foreach(document IN LISTS documents)
  get_filename_component(name "${document}" NAME)
  file(RENAME "${document}" "${doc}/${name}")
endforeach()
file(REMOVE_RECURSE "${prefix_docs}")
get_filename_component(prefix_share_doc "${prefix_docs}" DIRECTORY)
file(GLOB left "${prefix_share_doc}/*")
if(NOT left)
  file(REMOVE_RECURSE "${prefix_share_doc}")
endif()

# The module's folder for Debian's python3, where a package says it.
if(CPACK_KIT_PYTHON_PATH_FILE)
  set(dist_packages "${root}/usr/lib/python3/dist-packages")
  foreach(folder usr/lib usr/lib/python3 usr/lib/python3/dist-packages)
    file(MAKE_DIRECTORY "${root}/${folder}")
    file(CHMOD "${root}/${folder}" PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  file(WRITE "${dist_packages}/${CPACK_PACKAGE_NAME}.pth"
       "${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_KIT_PYTHON_PATH_FILE}\n")
  file(CHMOD "${dist_packages}/${CPACK_PACKAGE_NAME}.pth" PERMISSIONS ${data_permissions})
endif()

file(GLOB_RECURSE documents LIST_DIRECTORIES false "${doc}/*")
foreach(document IN LISTS documents)
  file(SIZE "${document}" size)
  if(size GREATER 4096 AND NOT document MATCHES "\\.(png|gz)$" AND NOT document STREQUAL "${doc}/copyright")
    execute_process(COMMAND gzip -9n "${document}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
