# Run by CPack once it has made the packages (CPACK_POST_BUILD_SCRIPTS), to
# finish each as Debian makes its packages, which CPack 3.25 cannot: the
# Multi-Arch field (AREA_MULTI_ARCH_<package> from packaging.cmake), a
# -dbgsym package's documentation, Debian's permissions whatever the umask,
# every date the changelog's, and no
# .comment section in the binaries (the compiler's and the start files'
# version strings, which Debian's own strip removes). The md5sums follow the
# binaries, and the package is made again from its tree.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.d?deb$")
    continue()  # the source archive
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(STRINGS ${tree}/DEBIAN/control package REGEX "^Package: ")
  string(REGEX REPLACE "^Package: " "" package "${package}")

  # A -dbgsym package shares its package's copyright and changelog, as
  # debhelper's do: its doc directory is a link to that package's.
  if(package MATCHES "^(.+)-dbgsym$")
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${CMAKE_MATCH_1} ${tree}/usr/share/doc/${package} SYMBOLIC)
  endif()

  # Directories 0755 and files 0644 or, executable, 0755, whatever the
  # builder's umask (a -dbgsym package's .debug files too, as Debian's).
  execute_process(COMMAND find ${tree} -path ${tree}/DEBIAN -prune -o -type d -exec chmod 0755 {} +
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND find ${tree} -path ${tree}/DEBIAN -prune -o -type f -exec chmod go-w,a+rX {} +
                  COMMAND_ERROR_IS_FATAL ANY)
  if(package MATCHES "-dbgsym$")
    execute_process(COMMAND find ${tree}/usr/lib/debug -type f -exec chmod 0644 {} + COMMAND_ERROR_IS_FATAL ANY)
  endif()

  file(READ ${tree}/DEBIAN/control control)
  if(DEFINED CPACK_AREA_MULTI_ARCH_${package})
    string(REPLACE "\nDescription:" "\nMulti-Arch: ${CPACK_AREA_MULTI_ARCH_${package}}\nDescription:" control
           "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}")
  endif()

  set(md5sums "")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/*)
  list(SORT files)
  foreach(file IN LISTS files)
    if(file MATCHES "^DEBIAN/" OR IS_SYMLINK ${tree}/${file})
      continue()
    endif()
    file(READ ${tree}/${file} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")  # ELF
      execute_process(COMMAND ${CPACK_AREA_OBJCOPY} --remove-section=.comment ${tree}/${file}
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
    file(MD5 ${tree}/${file} sum)
    string(APPEND md5sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${md5sums}")

  # Every file dated by the changelog, and the archive's members too
  # (dpkg-deb takes SOURCE_DATE_EPOCH for them).
  execute_process(COMMAND find ${tree} -exec touch -h -d @${CPACK_AREA_SOURCE_DATE_EPOCH} {} +
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${CPACK_AREA_SOURCE_DATE_EPOCH}
                          dpkg-deb --root-owner-group -Zxz -b ${tree} ${deb} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
