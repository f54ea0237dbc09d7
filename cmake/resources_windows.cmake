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
set(veltrona_manifest ${PROJECT_SOURCE_DIR}/app/veltrona.manifest)
configure_file(${PROJECT_SOURCE_DIR}/app/veltrona.rc.in ${PROJECT_BINARY_DIR}/veltrona.rc @ONLY)
target_sources(veltrona PRIVATE ${PROJECT_BINARY_DIR}/veltrona.rc)
# windres reads the manifest itself: a change to it rebuilds the resource.
set_property(SOURCE ${PROJECT_BINARY_DIR}/veltrona.rc APPEND PROPERTY OBJECT_DEPENDS
  ${veltrona_manifest})
