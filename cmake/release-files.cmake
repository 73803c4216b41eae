# What the release's packing and its checks share.

# The folder that the package of WIDTH installs into, as README.txt names it, into `out`.
function(install_folder width out)
  if(width STREQUAL "x64")
    set(${out} "C:\\Program Files\\portpulse" PARENT_SCOPE)
  else()
    set(${out} "C:\\Program Files (x86)\\portpulse" PARENT_SCOPE)
  endif()
endfunction()

# The files of the zip ZIP and of the package MSI, unpacked side by side below WORK (WORK/zip,
# WORK/msi), made anew.
function(unpack_release zip msi work)
  find_program(UNZIP unzip REQUIRED)
  find_program(MSIEXTRACT msiextract REQUIRED)
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/zip" "${work}/msi")
  execute_process(COMMAND ${UNZIP} -q "${zip}" -d "${work}/zip" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${MSIEXTRACT} -C "${work}/msi" "${msi}" OUTPUT_QUIET
    COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Ends the check with `heading` and each of the faults it found, one a line; nothing where there
# are none.
function(fail_on_faults heading)
  if(ARGN)
    string(REPLACE ";" "\n  " faults "${ARGN}")
    message(FATAL_ERROR "${heading}:\n  ${faults}")
  endif()
endfunction()
