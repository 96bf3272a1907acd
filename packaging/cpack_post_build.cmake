# Run by cpack after it has built the packages, to finish the -dbgsym one.
# CMake 3.25's DEB generator writes its md5sums with the paths the files
# had in cpack's staging directory instead of their paths in the package,
# leaves the debug files executable, makes its folders with the umask's
# modes, and gives it no /usr/share/doc folder, which Debian asks of every
# package: for a debug package, a link to that of the package it belongs to
# (which it depends on), as debhelper makes it. So it is unpacked, given the
# link and the modes of a package (0755 folders, 0644 files), its sums
# listed again by their paths in the package, its entries given the time
# SOURCE_DATE_EPOCH, as cpack gave the package's (dpkg-deb only lowers the
# times past it, and the time of a tree without its history, the
# changelog's, may be later than the files made here), and built again with
# dpkg-deb.

foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package_file MATCHES "\\.ddeb$")
    continue()
  endif()
  set(root "${package_file}.tree")
  file(REMOVE_RECURSE "${root}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package_file}" "${root}" COMMAND_ERROR_IS_FATAL ANY)
  file(MAKE_DIRECTORY "${root}/usr/share/doc")
  file(CREATE_LINK "${CPACK_PACKAGE_NAME}" "${root}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym" SYMBOLIC)

  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${root}/usr/*")
  foreach(entry IN ITEMS "${root}/usr" LISTS entries)
    if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
      file(CHMOD "${entry}" PERMISSIONS
           OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/usr/lib/*")
  list(SORT files)
  set(sums "")
  foreach(file IN LISTS files)
    file(CHMOD "${root}/${file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 "${root}/${file}" sum)
    string(APPEND sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE "${root}/DEBIAN/md5sums" "${sums}")
  execute_process(COMMAND find "${root}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
                  COMMAND_ERROR_IS_FATAL ANY)

  execute_process(COMMAND dpkg-deb --root-owner-group --build "${root}" "${package_file}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${root}")
endforeach()
