# Read by cpack before it packs: SOURCE_DATE_EPOCH from the time of the last commit, so
# that the same commit gives the same archive, whenever and wherever it is packed.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C ${CPACK_VELTRONA_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE veltrona_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE veltrona_git_status ERROR_QUIET)
  if(veltrona_git_status EQUAL 0 AND veltrona_epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${veltrona_epoch})
  else()
    message(WARNING "No git history in ${CPACK_VELTRONA_SOURCE_DIR} and no SOURCE_DATE_EPOCH: "
      "the package holds the files' own times, and another packing differs from it.")
  endif()
endif()
