# Packs PROGRAM for Windows WIDTH into ZIP, and checks what went in.
get_filename_component(out_dir "${ZIP}" DIRECTORY)
set(name "portpulse-${VERSION}-windows-${WIDTH}")
set(stage "${out_dir}/stage-${WIDTH}/${name}")
file(REMOVE_RECURSE "${out_dir}/stage-${WIDTH}")
file(MAKE_DIRECTORY "${stage}")
file(COPY "${PROGRAM}" DESTINATION "${stage}")
configure_file("${README}" "${stage}/README.txt" @ONLY NEWLINE_STYLE CRLF)
file(WRITE "${stage}/Port Number.txt" "1\r\n")
file(WRITE "${stage}/Drovik Tally.txt" " 0 \r\n")
file(REMOVE "${ZIP}")
# A fixed order and the commit's time for every entry, so that the zip depends on nothing but the
# commit.
set(entries "${name}/portpulse.exe" "${name}/README.txt" "${name}/Port Number.txt"
  "${name}/Drovik Tally.txt")
string(REPLACE ";" "\n" list_text "${entries}")
file(WRITE "${out_dir}/stage-${WIDTH}/entries.txt" "${list_text}\n")
# In UTC, since a zip entry's time is kept as local time.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
  ${CMAKE_COMMAND} -E tar cf "${ZIP}" --format=zip "--mtime=${SOURCE_DATE}"
  --files-from=entries.txt
  WORKING_DIRECTORY "${out_dir}/stage-${WIDTH}" COMMAND_ERROR_IS_FATAL ANY)

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${ZIP}" OUTPUT_VARIABLE listing
  COMMAND_ERROR_IS_FATAL ANY)
foreach(expected portpulse.exe README.txt "Port Number.txt" "Drovik Tally.txt")
  string(FIND "${listing}" "${name}/${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${ZIP} lacks ${expected}")
  endif()
endforeach()
string(TOLOWER "${listing}" lower)
string(FIND "${lower}" "aduhid" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "${ZIP} holds a device library; only the maker's may sit beside the program")
endif()
message(STATUS "packed ${ZIP}")
