# Run by cpack after it made the Debian package (CPACK_POST_BUILD_SCRIPTS).
# CPack sums the sizes of the files a symbolic link leads to, so the DOS
# names, all links to one program, were counted as copies of it. Here each
# file is counted once, a link by its own size, and the control member of
# the package is replaced by one with the corrected field.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(work "${package}.size")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/root" "${work}/control")
  execute_process(COMMAND dpkg-deb --extract "${package}" "${work}/root" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --extract ${package}: ${status}")
  endif()
  # Inode and size of every entry that is not a directory; a hard link's
  # inode is seen again and counted once.
  execute_process(COMMAND find "${work}/root" ! -type d -printf "%i %s\\n"
                  OUTPUT_VARIABLE entries RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "find ${work}/root: ${status}")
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

  # Only the control member is made again: the data, already compressed,
  # stays as it is.
  execute_process(COMMAND dpkg-deb --control "${package}" "${work}/control" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --control ${package}: ${status}")
  endif()
  file(READ "${work}/control/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" fixed "${control}")
  if(NOT fixed MATCHES "\nInstalled-Size: ${kib}\n")
    message(FATAL_ERROR "no Installed-Size field in ${package}")
  endif()
  file(WRITE "${work}/control/control" "${fixed}")
  execute_process(COMMAND ar t "${package}" OUTPUT_VARIABLE members RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT members MATCHES "^debian-binary\ncontrol\\.tar\\.gz\n")
    message(FATAL_ERROR "${package}: not the members expected (${status}): ${members}")
  endif()
  execute_process(
    COMMAND tar --create --gzip --file control.tar.gz --sort=name --owner=0 --group=0 --numeric-owner
            --mtime=@0 --directory control .
    WORKING_DIRECTORY "${work}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tar control.tar.gz: ${status}")
  endif()
  # Replaced in place: the members keep the order dpkg requires.
  execute_process(COMMAND ar rD "${package}" control.tar.gz WORKING_DIRECTORY "${work}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ar r ${package}: ${status}")
  endif()
  file(REMOVE_RECURSE "${work}")
  message(STATUS "Installed-Size of ${package}: ${kib} KiB")
endforeach()
