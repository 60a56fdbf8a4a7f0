# cmake -DSOURCE_DIR=... -DARCHIVE=... -DPREFIX=... -P source_archive.cmake:
# the source archive, ARCHIVE (a .tar.gz), of what git tracks in SOURCE_DIR
# at the commit checked out, every path under PREFIX/, and nothing else,
# whatever else lies in the tree or where the tree is. Every entry is dated
# by the commit (git archive) and gzip writes no name or time, so one commit
# gives the same bytes every time. Uncommitted changes are not in it, which
# it says.
find_program(git git)
find_program(gzip gzip)
if(NOT git OR NOT gzip)
  message(FATAL_ERROR "package_source makes the archive with git and gzip: apt-get install git gzip")
endif()
execute_process(COMMAND ${git} -C ${SOURCE_DIR} rev-parse --verify HEAD RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
if(failed)
  message(FATAL_ERROR "package_source makes the archive of what git tracks, and ${SOURCE_DIR} is no git checkout")
endif()
execute_process(COMMAND ${git} -C ${SOURCE_DIR} status --porcelain --untracked-files=no -- .
                OUTPUT_VARIABLE changed OUTPUT_STRIP_TRAILING_WHITESPACE)
if(changed)
  message(WARNING "package_source: the archive holds the commit checked out; these changes are not in it:\n${changed}")
endif()
execute_process(COMMAND ${git} -C ${SOURCE_DIR} archive --format=tar --prefix=${PREFIX}/ HEAD
                COMMAND ${gzip} -n -9
                OUTPUT_FILE ${ARCHIVE} RESULTS_VARIABLE results)
if(NOT results STREQUAL "0;0")
  file(REMOVE ${ARCHIVE})
  message(FATAL_ERROR "package_source: git archive | gzip failed (${results})")
endif()
execute_process(COMMAND ${git} -C ${SOURCE_DIR} rev-parse --short HEAD OUTPUT_VARIABLE commit
                OUTPUT_STRIP_TRAILING_WHITESPACE)
message(STATUS "package_source: ${ARCHIVE}, of commit ${commit}")
