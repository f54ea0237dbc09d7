# The Windows package: a zip of veltrona.exe with README.txt and LICENSE.txt, both with
# CR LF line ends as Windows' own tools show them (cpack -G ZIP in build/windows, or the
# package preset zip). The zip holds its own install component, so the program sits at
# its top and nothing meant for Linux comes along.
set(veltrona_zip_dir ${PROJECT_BINARY_DIR}/zip)
configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt ${veltrona_zip_dir}/README.txt
  @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${veltrona_zip_dir}/LICENSE.txt
  @ONLY NEWLINE_STYLE CRLF)
install(TARGETS veltrona RUNTIME DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
install(FILES ${veltrona_zip_dir}/README.txt ${veltrona_zip_dir}/LICENSE.txt
  DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR ZIP)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};veltrona;zip;/")
set(CPACK_PACKAGE_NAME veltrona)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The VELTRONA developers")
set(CPACK_PACKAGE_FILE_NAME veltrona-${PROJECT_VERSION}-windows-x86_64)
# Unpacked, it is one folder of that name.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(${CMAKE_CURRENT_LIST_DIR}/package_release.cmake)
include(CPack)
