# The Windows package: a zip of veltrona.exe with README.txt and LICENSE.txt, both with
# CR LF line ends as Windows' own tools show them (cpack -G ZIP in build/windows or
# build/windows-x86, or the package presets zip and zip-x86). The zip holds its own install component, so the program sits at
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
# The 64-bit build's zip ends in -windows-x86_64, the 32-bit build's in -windows-x86.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(veltrona_zip_platform windows-x86_64)
else()
  set(veltrona_zip_platform windows-x86)
endif()
set(CPACK_PACKAGE_FILE_NAME veltrona-${PROJECT_VERSION}-${veltrona_zip_platform})
# Unpacked, it is one folder of that name.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(${CMAKE_CURRENT_LIST_DIR}/package_release.cmake)
include(CPack)
