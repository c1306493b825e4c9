# The version a build reports: the project's version alone when the commit
# is tagged v<version>, else <version>+<commits>.g<hash>, where <commits>
# counts the commits up to this one, so every later commit sorts higher for
# dpkg. Outside a git checkout (a source tarball), the project's version.
function(rangeview_full_version base result)
  set(full "${base}")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${CMAKE_SOURCE_DIR}/.git")
    execute_process(COMMAND "${GIT_EXECUTABLE}" describe --tags --exact-match --match "v${base}"
                    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" RESULT_VARIABLE tagged
                    OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
                    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" RESULT_VARIABLE counted
                    OUTPUT_VARIABLE commits OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=7 HEAD
                    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" RESULT_VARIABLE hashed
                    OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT tagged EQUAL 0 AND counted EQUAL 0 AND hashed EQUAL 0)
      set(full "${base}+${commits}.g${hash}")
    endif()
    # A new commit reconfigures, so the version never goes stale.
    if(EXISTS "${CMAKE_SOURCE_DIR}/.git/logs/HEAD")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/.git/logs/HEAD")
    endif()
  endif()
  set(${result} "${full}" PARENT_SCOPE)
endfunction()
