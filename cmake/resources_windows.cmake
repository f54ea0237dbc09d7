# The Windows program's version resource and manifest, built with windres from the
# project's version.
enable_language(RC)
set(veltrona_version_numbers "")
foreach(part MAJOR MINOR PATCH TWEAK)
  set(number "${PROJECT_VERSION_${part}}")
  if(number STREQUAL "")
    set(number 0)
  endif()
  list(APPEND veltrona_version_numbers ${number})
endforeach()
list(JOIN veltrona_version_numbers "," veltrona_version_numbers)
# The manifest names the build's processor as Windows does.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(veltrona_manifest_processor amd64)
else()
  set(veltrona_manifest_processor x86)
endif()
set(veltrona_manifest ${PROJECT_BINARY_DIR}/veltrona.manifest)
configure_file(${PROJECT_SOURCE_DIR}/app/veltrona.manifest ${veltrona_manifest} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/app/veltrona.rc.in ${PROJECT_BINARY_DIR}/veltrona.rc @ONLY)
target_sources(veltrona PRIVATE ${PROJECT_BINARY_DIR}/veltrona.rc)
# windres reads the manifest itself: a change to it (configured again) rebuilds the resource.
set_property(SOURCE ${PROJECT_BINARY_DIR}/veltrona.rc APPEND PROPERTY OBJECT_DEPENDS
  ${veltrona_manifest})

# The oldest Windows the program runs on, as the manifest names it: Windows 7 (6.1). The
# linker's default for 32-bit programs would let Windows 2000 try, and fail on a call.
target_link_options(veltrona PRIVATE
  -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,1
  -Wl,--major-os-version,6 -Wl,--minor-os-version,1)
