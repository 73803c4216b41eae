# Packs PROGRAM for Windows WIDTH into ZIP, and checks what went in. The staged folder it packs from
# is the Windows Installer package's source too (pack-windows-msi.cmake).
get_filename_component(out_dir "${ZIP}" DIRECTORY)
set(name "portpulse-${VERSION}-windows-${WIDTH}")
set(stage "${out_dir}/stage-${WIDTH}/${name}")
file(REMOVE_RECURSE "${out_dir}/stage-${WIDTH}")
file(MAKE_DIRECTORY "${stage}")
file(COPY "${PROGRAM}" DESTINATION "${stage}")
# Signed before the zip and the package take it, where the release is given a certificate.
if(SIGN_PFX)
  execute_process(COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/sign.sh" "${stage}/portpulse.exe"
    "${SIGN_PFX}" "${SOURCE_EPOCH}" COMMAND_ERROR_IS_FATAL ANY)
endif()
# Each width's README names its own package and the folder that package installs into.
include(${CMAKE_CURRENT_LIST_DIR}/release-files.cmake)
install_folder(${WIDTH} INSTALL_FOLDER)
if(WIDTH STREQUAL "x64")
  set(INSTALL_FOLDER_SAID "${INSTALL_FOLDER}")
else()
  # Where a 32-bit Windows puts it, which has no folder for 64-bit programs.
  install_folder(x64 native_folder)
  set(INSTALL_FOLDER_SAID "${INSTALL_FOLDER} on 64-bit Windows\n(${native_folder} on 32-bit Windows)")
endif()
configure_file("${README}" "${stage}/README.txt" @ONLY NEWLINE_STYLE CRLF)
configure_file("${LICENSE}" "${stage}/LICENSE.txt" @ONLY NEWLINE_STYLE CRLF)
# As it stands, with Windows' line ends, so that Notepad of Windows 7 shows it.
file(READ "${CHANGELOG}" changelog)
string(REPLACE "\n" "\r\n" changelog "${changelog}")
file(WRITE "${stage}/CHANGELOG.txt" "${changelog}")
# The sample data files lie in a folder of their own: a new release unpacked over an installed
# folder ("Replace" in Explorer, Expand-Archive -Force, unzip -o) must not put the sample's port and
# a count of 0 in place of the installation's.
set(samples "first install")
file(WRITE "${stage}/${samples}/Port Number.txt" "1\r\n")
file(WRITE "${stage}/${samples}/Drovik Tally.txt" " 0 \r\n")
file(REMOVE "${ZIP}")
# The same bytes for the same commit, whenever and wherever it is built: the entries in a fixed
# order, each with the commit's time (SOURCE_EPOCH) and nothing else of the build machine's (-X: no
# extra fields with access times or owners; -D: no directory entries), in UTC since a zip keeps
# local time.
find_program(ZIP_PROGRAM zip REQUIRED)
set(contents portpulse.exe README.txt LICENSE.txt CHANGELOG.txt "${samples}/Port Number.txt"
  "${samples}/Drovik Tally.txt")
foreach(entry ${contents})
  # The modes too, which a zip keeps and which would otherwise follow the builder's umask.
  file(CHMOD "${stage}/${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC touch -d "@${SOURCE_EPOCH}"
    "${stage}/${entry}" COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND entries "${name}/${entry}")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP_PROGRAM} -q -X -D -9 "${ZIP}" ${entries}
  WORKING_DIRECTORY "${out_dir}/stage-${WIDTH}" COMMAND_ERROR_IS_FATAL ANY)

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${ZIP}" OUTPUT_VARIABLE listing
  COMMAND_ERROR_IS_FATAL ANY)
foreach(expected ${contents})
  string(FIND "${listing}" "${name}/${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${ZIP} lacks ${expected}")
  endif()
endforeach()
foreach(data "Port Number.txt" "Drovik Tally.txt" "portpulse.log")
  string(FIND "${listing}" "${name}/${data}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${ZIP} holds ${data} beside the program, where it would replace an "
                        "installation's own")
  endif()
endforeach()
string(TOLOWER "${listing}" lower)
string(FIND "${lower}" "aduhid" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "${ZIP} holds a device library; only the maker's may sit beside the program")
endif()
message(STATUS "packed ${ZIP}")
