# Run by cpack after it packs and before it moves the packages to their folder.
#
# A zip lists its files in the order the file system gave them, which another file system
# gives otherwise: it is written again with its members sorted, its times those of the
# last commit (cmake -E tar takes SOURCE_DATE_EPOCH from the environment, as cpack does)
# and its MS-DOS times in UTC rather than the packer's zone. Its members also carry the
# packer's user and group numbers (0 in CI). The .debs are sorted already.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.zip$")
    continue()
  endif()
  string(REGEX REPLACE "\\.zip$" "" veltrona_staging ${package})
  get_filename_component(veltrona_top ${veltrona_staging} NAME)
  get_filename_component(veltrona_root ${veltrona_staging} DIRECTORY)
  file(GLOB_RECURSE veltrona_members LIST_DIRECTORIES false RELATIVE ${veltrona_root}
    ${veltrona_staging}/*)
  list(SORT veltrona_members)
  list(JOIN veltrona_members "\n" veltrona_list)
  file(WRITE ${veltrona_root}/members.txt "${veltrona_list}\n")
  file(REMOVE ${package})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
      ${CMAKE_COMMAND} -E tar cf ${package} --format=zip --files-from=members.txt
    WORKING_DIRECTORY ${veltrona_root}
    RESULT_VARIABLE veltrona_status)
  if(NOT veltrona_status EQUAL 0)
    message(FATAL_ERROR "Could not write ${package} again in sorted order")
  endif()
endforeach()

# SHA256SUMS in the packages' folder, in the form `sha256sum -c SHA256SUMS` reads.
set(veltrona_sums "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(SHA256 ${package} veltrona_sum)
  get_filename_component(veltrona_name ${package} NAME)
  string(APPEND veltrona_sums "${veltrona_sum}  ${veltrona_name}\n")
endforeach()
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${veltrona_sums}")
message(STATUS "SHA256SUMS: ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS")
