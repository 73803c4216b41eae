# Checks that the release of WIDTH carries the certificate it was signed with: the program inside
# the zip, the program inside the package and the package itself, each verified by osslsigncode
# against the certificate of PFX (its password in PORTPULSE_SIGN_PASSWORD).
foreach(var ZIP MSI PFX WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check-signatures.cmake needs -D${var}")
  endif()
endforeach()
find_program(OPENSSL openssl REQUIRED)
find_program(OSSLSIGNCODE osslsigncode REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/release-files.cmake)
unpack_release("${ZIP}" "${MSI}" "${WORK}")
execute_process(COMMAND ${OPENSSL} pkcs12 -in "${PFX}" -nokeys -clcerts
  -passin env:PORTPULSE_SIGN_PASSWORD -out "${WORK}/certificate.pem" COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE programs "${WORK}/zip/*/portpulse.exe" "${WORK}/msi/*portpulse.exe")
list(LENGTH programs count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "not one portpulse.exe in the zip and one in the package: ${programs}")
endif()
set(faults "")
foreach(signed ${programs} "${MSI}")
  execute_process(COMMAND ${OSSLSIGNCODE} verify -in "${signed}" -CAfile "${WORK}/certificate.pem"
    RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT status EQUAL 0 OR NOT said MATCHES "Signature verification: ok")
    list(APPEND faults "${signed}: ${said}")
  endif()
endforeach()
fail_on_faults("not signed with the release's certificate" ${faults})
message(STATUS "the ${ZIP} program, the package's and the package carry the certificate")
