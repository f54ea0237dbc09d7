# Run by cpack after it packs and before it moves the packages to their folder: SHA256SUMS
# in that folder, for the packages it made, in the form `sha256sum -c SHA256SUMS` reads.
set(veltrona_package_dir ${CPACK_PACKAGE_DIRECTORY})
set(veltrona_sums "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(SHA256 ${package} veltrona_sum)
  get_filename_component(veltrona_name ${package} NAME)
  string(APPEND veltrona_sums "${veltrona_sum}  ${veltrona_name}\n")
endforeach()
file(WRITE ${veltrona_package_dir}/SHA256SUMS "${veltrona_sums}")
message(STATUS "SHA256SUMS: ${veltrona_package_dir}/SHA256SUMS")
