# The program's version. A tagged release (tag v<PROJECT_VERSION> on the commit built) is the
# project's version as it stands; any other build from git adds how many commits lead to it and
# which one it is, 1.1.0+git<count>.g<hash>: apt takes each later build for an upgrade (the count
# grows along the history; a bare hash would not sort) and the hash names the sources. Without
# git (a source tarball) it is the project's version.
set(SKV_FULL_VERSION ${PROJECT_VERSION})
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --short=10 HEAD
                  OUTPUT_VARIABLE skv_hash OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE skv_git)
  if(skv_git EQUAL 0)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} describe --tags --exact-match --match v${PROJECT_VERSION}
                    OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE skv_tagged)
    if(NOT skv_tagged EQUAL 0)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-list --count HEAD
                      OUTPUT_VARIABLE skv_count OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      set(SKV_FULL_VERSION "${PROJECT_VERSION}+git${skv_count}.g${skv_hash}")
    endif()
    # A new commit, a checkout or a tag configures again, so the version never goes stale.
    foreach(what logs/HEAD HEAD packed-refs)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --path-format=absolute --git-path ${what}
                      OUTPUT_VARIABLE skv_path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(EXISTS "${skv_path}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${skv_path}")
      endif()
    endforeach()
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --path-format=absolute --git-common-dir
                    OUTPUT_VARIABLE skv_common OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(EXISTS "${skv_common}/refs/tags")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${skv_common}/refs/tags")
    endif()
  endif()
endif()
# Read by scripts/package-check.
set(SKV_FULL_VERSION "${SKV_FULL_VERSION}" CACHE INTERNAL "The program's version with the commit")
message(STATUS "Skelvorin version ${SKV_FULL_VERSION}")
# One small file, so that a new version rebuilds nothing else.
configure_file(${CMAKE_SOURCE_DIR}/platform/src/core/version.cpp.in ${CMAKE_BINARY_DIR}/generated/version.cpp @ONLY)
