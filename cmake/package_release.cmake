# What every package of a release shares, read by CPack (included before include(CPack)):
# the times inside the archive are those of the last commit, as reproducible builds take
# them (SOURCE_DATE_EPOCH, unless the caller sets it), and a SHA256SUMS file is written
# beside the package.
set(CPACK_VELTRONA_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_source_date.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_finish.cmake)
