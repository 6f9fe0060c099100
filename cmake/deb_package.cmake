# Included by cpack for each generator (CPACK_PROJECT_CONFIG_FILE): a Debian
# package is made only with a maintainer who can be written to.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(maintainer "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
  # "Name <user@host.domain>": lintian calls a host without a dot bogus.
  if(NOT maintainer MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@([^<>@ .]+\\.)+[^<>@ .]+>$"
     OR maintainer MATCHES "@([^>]*\\.)?(localhost|localdomain)(\\.[^>]*)?>$")
    message(FATAL_ERROR
      "The Debian package needs its maintainer: configure with "
      "-DQX_PACKAGE_MAINTAINER=\"Your Name <you@your.domain>\" "
      "(or set DEBFULLNAME and DEBEMAIL before the first configure); "
      "it is now \"${maintainer}\".")
  endif()
endif()
