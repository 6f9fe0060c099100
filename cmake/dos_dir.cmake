# Puts a built program into the build tree's DOS commands directory (the
# drive Z: of the programs run from this tree), as the installation lays it
# out: cmake -DPROGRAM=<file> -DNAME=COMMAND.COM -DDIR=<build>/dos [-DLINKS=A.EXE,B.COM] -P dos_dir.cmake
# The program is hard-linked (copied where the file system cannot), so that
# the drive holds no link leading out of it; LINKS name links to it beside it.
file(MAKE_DIRECTORY "${DIR}")
file(REMOVE "${DIR}/${NAME}")
file(CREATE_LINK "${PROGRAM}" "${DIR}/${NAME}" COPY_ON_ERROR)
string(REPLACE "," ";" LINKS "${LINKS}")
foreach(link ${LINKS})
  file(REMOVE "${DIR}/${link}")
  file(CREATE_LINK "${NAME}" "${DIR}/${link}" SYMBOLIC)
endforeach()
