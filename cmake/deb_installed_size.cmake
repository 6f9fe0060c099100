# Run by cpack after it made the Debian package (CPACK_POST_BUILD_SCRIPTS).
# CPack sums the sizes of the files a symbolic link leads to, so the DOS
# names, all links to one program, were counted as copies of it. Here each
# file is counted once, a link by its own size, and the package is built
# again with the corrected control file.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(work "${package}.size")
  file(REMOVE_RECURSE "${work}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${work}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --raw-extract ${package}: ${status}")
  endif()
  # Inode and size of every entry that is not a directory; a hard link's
  # inode is seen again and counted once.
  execute_process(
    COMMAND find "${work}" -path "${work}/DEBIAN" -prune -o ! -type d -printf "%i %s\\n"
    OUTPUT_VARIABLE entries RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "find ${work}: ${status}")
  endif()
  string(REPLACE "\n" ";" entries "${entries}")
  set(seen "")
  set(bytes 0)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^([0-9]+) ([0-9]+)$" AND NOT CMAKE_MATCH_1 IN_LIST seen)
      list(APPEND seen ${CMAKE_MATCH_1})
      math(EXPR bytes "${bytes} + ${CMAKE_MATCH_2}")
    endif()
  endforeach()
  math(EXPR kib "(${bytes} + 1023) / 1024")

  file(READ "${work}/DEBIAN/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" fixed "${control}")
  if(fixed STREQUAL control AND NOT control MATCHES "\nInstalled-Size: ${kib}\n")
    message(FATAL_ERROR "no Installed-Size field in ${package}")
  endif()
  file(WRITE "${work}/DEBIAN/control" "${fixed}")
  set(compression "${CPACK_DEBIAN_COMPRESSION_TYPE}")
  if(NOT compression)
    set(compression gzip)
  endif()
  execute_process(
    COMMAND dpkg-deb --root-owner-group -Z${compression} --build "${work}" "${package}"
    OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${package}: ${status}")
  endif()
  file(REMOVE_RECURSE "${work}")
  message(STATUS "Installed-Size of ${package}: ${kib} KiB")
endforeach()
