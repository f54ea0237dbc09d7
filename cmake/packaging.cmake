# The man page, installed gzip-compressed, and a Debian package of the program made by
# CPack (cpack -G DEB, or cpack --preset deb). A Windows build makes a zip instead.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging_windows.cmake)
  return()
endif()

# Debian policy wants manual pages compressed with gzip -9n: best compression, and no
# name or time stamp inside, so the same page always gives the same bytes.
find_program(VELTRONA_GZIP gzip REQUIRED)
# The page carries the project's version; man -l man/veltrona.1 in the build tree shows it.
set(veltrona_man_dir ${PROJECT_BINARY_DIR}/man)
configure_file(${PROJECT_SOURCE_DIR}/man/veltrona.1.in ${veltrona_man_dir}/veltrona.1 @ONLY)
add_custom_command(
  OUTPUT ${veltrona_man_dir}/veltrona.1.gz
  COMMAND ${VELTRONA_GZIP} -9nkf ${veltrona_man_dir}/veltrona.1
  DEPENDS ${veltrona_man_dir}/veltrona.1
  COMMENT "Compressing the man page veltrona(1)"
  VERBATIM)
add_custom_target(veltrona_man_page ALL DEPENDS ${veltrona_man_dir}/veltrona.1.gz)
install(FILES ${veltrona_man_dir}/veltrona.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(VELTRONA_PACKAGE_MAINTAINER "VELTRONA developers <veltrona@example.org>"
  CACHE STRING "The Maintainer field of the Debian package")

# The licence and the changelog, where Debian policy puts them: the copyright file in
# the machine-readable format, with the licence's text from LICENSE; the changelog
# compressed like the man page.
set(veltrona_doc_dir ${PROJECT_BINARY_DIR}/doc)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE veltrona_license_text)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
string(REGEX REPLACE "^.*\n\n(Permission)" "\\1" veltrona_license_text "${veltrona_license_text}")
string(STRIP "${veltrona_license_text}" veltrona_license_text)
string(REPLACE "\n\n" "\n.\n" veltrona_license_text "${veltrona_license_text}")
string(REPLACE "\n" "\n " veltrona_license_text " ${veltrona_license_text}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${veltrona_doc_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${veltrona_doc_dir}/changelog @ONLY)
add_custom_command(
  OUTPUT ${veltrona_doc_dir}/changelog.gz
  COMMAND ${VELTRONA_GZIP} -9nkf ${veltrona_doc_dir}/changelog
  DEPENDS ${veltrona_doc_dir}/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(veltrona_changelog ALL DEPENDS ${veltrona_doc_dir}/changelog.gz)
# Only in the Debian package: a `cmake --install` to /usr/local is no Debian package, and
# its files are not Debian's to list. The package installs this component beside the
# rest (CPACK_INSTALL_CMAKE_PROJECTS below); a plain install leaves it out.
install(FILES ${veltrona_doc_dir}/copyright ${veltrona_doc_dir}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/veltrona COMPONENT debian EXCLUDE_FROM_ALL)
# Where lintian's count of checked calls misses the program's, the reason is shipped.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides RENAME veltrona
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT debian EXCLUDE_FROM_ALL)

# The examples of a nightly run: the script and its cron line, and the systemd service
# and timer. The script and the service name the program by its full path, since cron's
# PATH (/usr/bin:/bin) lacks /usr/local/bin; the path is made when installing, from the
# prefix installed to: /usr in the package, /usr/local (or --prefix) for cmake --install.
set(veltrona_examples ${CMAKE_INSTALL_DATAROOTDIR}/doc/veltrona/examples)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/veltrona.cron
  ${PROJECT_SOURCE_DIR}/packaging/veltrona@.timer DESTINATION ${veltrona_examples})
install(CODE "
  set(VELTRONA_PROGRAM \"${CMAKE_INSTALL_BINDIR}/veltrona\")
  if(NOT IS_ABSOLUTE \"\${VELTRONA_PROGRAM}\")
    set(VELTRONA_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/\${VELTRONA_PROGRAM}\")
  endif()
  set(veltrona_staging \"${PROJECT_BINARY_DIR}/examples\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/veltrona-nightly.in\"
    \"\${veltrona_staging}/veltrona-nightly\" @ONLY)
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/veltrona@.service.in\"
    \"\${veltrona_staging}/veltrona@.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${veltrona_examples}\" TYPE FILE
    FILES \"\${veltrona_staging}/veltrona@.service\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${veltrona_examples}\" TYPE PROGRAM
    FILES \"\${veltrona_staging}/veltrona-nightly\")
")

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
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELTRONA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are read off the binary where dpkg-shlibdeps (dpkg-dev) is present;
# otherwise, and for a cross build (whose libraries dpkg does not know), they are what
# dpkg-shlibdeps finds for a GCC 12 build on Debian 12 (the arm64 build needs the same
# symbol versions, GLIBCXX_3.4.29 of GCC 11 among them; the armhf build's unwinder,
# libgcc_s's GCC_3.5, needs libgcc-s1 3.5).
# tools/check_package_arm.sh checks them against the symbol versions the program uses.
find_program(VELTRONA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELTRONA_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL arm)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.5), libstdc++6 (>= 11)")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.3.1), libstdc++6 (>= 11)")
endif()
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL aarch64)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL arm)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/package_release.cmake)
include(CPack)

# Every platform's package from one command, `cmake --workflow --preset package`. A
# workflow's steps all belong to one configure preset, so the release build's target
# other_platforms configures and builds the presets arm64, armhf, windows and
# windows-x86, and the package presets deb-arm64, deb-armhf, zip and zip-x86 make their
# packages from those builds' CPack files.
if(NOT CMAKE_CROSSCOMPILING)
  add_custom_target(other_platforms
    COMMAND ${CMAKE_COMMAND} --preset arm64
    COMMAND ${CMAKE_COMMAND} --build --preset arm64
    COMMAND ${CMAKE_COMMAND} --preset armhf
    COMMAND ${CMAKE_COMMAND} --build --preset armhf
    COMMAND ${CMAKE_COMMAND} --preset windows
    COMMAND ${CMAKE_COMMAND} --build --preset windows
    COMMAND ${CMAKE_COMMAND} --preset windows-x86
    COMMAND ${CMAKE_COMMAND} --build --preset windows-x86
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    USES_TERMINAL
    VERBATIM)
endif()
