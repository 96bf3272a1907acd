# Read by cpack as it starts, before it builds any package: the time that
# every file in the packages gets, so that two runs over one build make the
# same bytes. It is SOURCE_DATE_EPOCH where the environment sets it, else
# the time of the source's last commit, else (a tree without its git
# history, such as one from git archive) the date of the changelog's newest
# entry. cpack sets its files' times to it, and dpkg-deb, which builds the
# -dbgsym package again (cpack_post_build.cmake), clamps them to it.
# The last commit's time, if the source is the top of a git checkout (and
# not a folder inside some other checkout).
function(kit_commit_time result)
  set(${result} "" PARENT_SCOPE)
  find_program(git git)
  if(NOT git)
    return()
  endif()
  execute_process(COMMAND ${git} -C ${CPACK_KIT_SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  file(REAL_PATH "${CPACK_KIT_SOURCE_DIR}" source)
  if(NOT status EQUAL 0 OR NOT top STREQUAL source)
    return()
  endif()
  execute_process(COMMAND ${git} -C ${CPACK_KIT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND time MATCHES "^[0-9]+$")
    set(${result} ${time} PARENT_SCOPE)
  endif()
endfunction()

# The date on the trailer line of the changelog's newest entry
# (" -- name <address>  Thu, 24 Dec 2026 12:00:00 +0000"), in seconds.
function(kit_changelog_time result)
  file(STRINGS ${CPACK_KIT_CHANGELOG} trailer REGEX "^ -- .*>  " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*>  " "" date "${trailer}")
  execute_process(COMMAND date -u -d "${date}" +%s OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT time MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${CPACK_KIT_CHANGELOG}: no date in the trailer of its newest entry: '${trailer}'")
  endif()
  set(${result} ${time} PARENT_SCOPE)
endfunction()

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  kit_commit_time(epoch)
  if(NOT epoch)
    kit_changelog_time(epoch)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
