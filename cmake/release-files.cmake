# What the release's checks read: the files of the zip ZIP and of the package MSI, unpacked side by
# side below WORK (WORK/zip, WORK/msi), made anew.
function(unpack_release zip msi work)
  find_program(UNZIP unzip REQUIRED)
  find_program(MSIEXTRACT msiextract REQUIRED)
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/zip" "${work}/msi")
  execute_process(COMMAND ${UNZIP} -q "${zip}" -d "${work}/zip" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${MSIEXTRACT} -C "${work}/msi" "${msi}" OUTPUT_QUIET
    COMMAND_ERROR_IS_FATAL ANY)
endfunction()
