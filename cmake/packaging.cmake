# The man page, installed gzip-compressed, and a Debian package of the program made by
# CPack (cpack -G DEB, or cpack --preset deb).

# Debian policy wants manual pages compressed with gzip -9n: best compression, and no
# name or time stamp inside, so the same page always gives the same bytes.
find_program(VELTRONA_GZIP gzip REQUIRED)
set(veltrona_man_dir ${PROJECT_BINARY_DIR}/man)
add_custom_command(
  OUTPUT ${veltrona_man_dir}/veltrona.1.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/veltrona.1 ${veltrona_man_dir}/veltrona.1
  COMMAND ${VELTRONA_GZIP} -9nf ${veltrona_man_dir}/veltrona.1
  DEPENDS ${PROJECT_SOURCE_DIR}/man/veltrona.1
  COMMENT "Compressing the man page veltrona(1)"
  VERBATIM)
add_custom_target(veltrona_man_page ALL DEPENDS ${veltrona_man_dir}/veltrona.1.gz)
install(FILES ${veltrona_man_dir}/veltrona.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(VELTRONA_PACKAGE_MAINTAINER "VELTRONA developers <veltrona@example.org>"
  CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltrona)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "VELTRONA developers")
set(CPACK_PACKAGE_CONTACT "${VELTRONA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "summary report of a QELM 2.x bulletin-board user log")
set(CPACK_PACKAGE_DESCRIPTION
  "veltrona reads USERLOG.BBS, the user log of a QELM 2.x bulletin-board
host, and writes the report VELTRONA.TXT beside it: the privilege levels
in use and by how many users, the names of the users at levels 254 and
255, the billing classes in use, and the authorization flags in use with
every distinct value of each flag byte. It never changes the user log and
replaces the earlier report only with a complete new one. Its exit status
tells a batch or cron job whether the run failed.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELTRONA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are read off the binary where dpkg-shlibdeps (dpkg-dev) is present;
# otherwise they are what dpkg-shlibdeps finds for a GCC 12 build on Debian 12.
find_program(VELTRONA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELTRONA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 5)")
endif()
include(CPack)
