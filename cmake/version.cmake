# The version a build reports. At a commit tagged v<version>, the project's
# version alone. Any other commit is a development build of that release:
# <version>~dev<YYYYMMDD>T<HHMM>.g<hash>, from the commit's time in UTC, so
# builds order as their commits were made (whatever the clone's depth) and
# all of them below the release (Debian's ~). Outside a git checkout (a
# source tarball), <version>~dev, below every development build.
# `days` is the commit's day counted from 2000-01-01 (0 for a release or a
# tarball), for the Windows FILEVERSION.
function(rangeview_full_version source base result days)
  set(full "${base}")
  set(day 0)
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${source}/.git")
    execute_process(COMMAND "${GIT_EXECUTABLE}" describe --tags --exact-match --match "v${base}"
                    WORKING_DIRECTORY "${source}" RESULT_VARIABLE tagged OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC
                            "${GIT_EXECUTABLE}" log -1 --format=%cd:%ct:%h --abbrev=7 --date=format-local:%Y%m%dT%H%M
                    WORKING_DIRECTORY "${source}" RESULT_VARIABLE logged
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT tagged EQUAL 0 AND logged EQUAL 0 AND commit MATCHES "^([0-9]+T[0-9]+):([0-9]+):([0-9a-f]+)$")
      set(full "${base}~dev${CMAKE_MATCH_1}.g${CMAKE_MATCH_3}")
      math(EXPR day "${CMAKE_MATCH_2} / 86400 - 10957")
    endif()
    # A new commit reconfigures, so the version never goes stale.
    if(NOT CMAKE_SCRIPT_MODE_FILE AND EXISTS "${source}/.git/logs/HEAD")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}/.git/logs/HEAD")
    endif()
  else()
    set(full "${base}~dev")
  endif()
  set(${result} "${full}" PARENT_SCOPE)
  set(${days} "${day}" PARENT_SCOPE)
endfunction()

# cmake -DSOURCE=DIR -P cmake/version.cmake prints the version DIR builds.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED SOURCE)
  file(STRINGS "${SOURCE}/CMakeLists.txt" declared REGEX "^project\\(rangeview VERSION ")
  string(REGEX MATCH "VERSION ([0-9.]+)" matched "${declared}")
  rangeview_full_version("${SOURCE}" "${CMAKE_MATCH_1}" version day)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${version}")
endif()
