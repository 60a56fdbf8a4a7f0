# Writes ${PROJECT_BINARY_DIR}/debian/changelog: CHANGELOG.md in the format of
# a Debian changelog, one entry for each "## [VERSION] - YYYY-MM-DD" section,
# its "- " items as "* " items (the packages are native: the project makes
# them itself, so their changelog is the project's). Headings within a
# section and the text before the first section are left out.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md area_lines)
set(area_entries "")
set(area_entry "")
set(area_footer "")
foreach(line IN LISTS area_lines)
  if(line MATCHES "^## \\[([^]]+)\\] - ([0-9-]+)$")
    string(APPEND area_entries "${area_entry}${area_footer}")
    execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2} 00:00:00" OUTPUT_VARIABLE area_date
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(area_entry "${PROJECT_NAME} (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
    set(area_footer "\n -- ${AREA_CONTACT}  ${area_date}\n\n")
  elseif(area_footer AND line MATCHES "^- (.*)$")
    string(APPEND area_entry "  * ${CMAKE_MATCH_1}\n")
  elseif(area_footer AND line MATCHES "^  (.*)$")
    string(APPEND area_entry "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
string(APPEND area_entries "${area_entry}${area_footer}")
string(STRIP "${area_entries}" area_entries)
file(WRITE ${PROJECT_BINARY_DIR}/debian/changelog "${area_entries}\n")
