# Packs the staged release of one Windows width (the zip's folder, STAGE) into a Windows Installer
# package MSI, with wixl from WXS, and checks its tables against the package's rules.
#   cmake -DSTAGE=<dir> -DWIDTH=<x64|x86> -DVERSION=<x.y.z> -DWXS=<portpulse.wxs> -DMSI=<file>
#         -DSOURCE_EPOCH=<commit time> -DCOMMIT=<commit id> -P pack-windows-msi.cmake
include(${CMAKE_CURRENT_LIST_DIR}/release-files.cmake)
find_program(WIXL wixl REQUIRED)
find_program(MSIBUILD msibuild REQUIRED)
find_program(MSIINFO msiinfo REQUIRED)
# wixl stamps the package with the time it was built: it is given the commit's, so that a package
# is the same byte for byte whenever and wherever the same commit is built.
find_program(FAKETIME faketime REQUIRED)

# The product code is the version's and the width's (a major upgrade needs a new one for each
# version); the package code is the commit's too: two packages that differ never share one, and a
# package built twice from the same commit is the same package.
set(namespace 6F1C3E0A-8C4B-5E57-9B1F-2D0C7A3E9B41)
string(UUID product_code NAMESPACE ${namespace} NAME "product ${VERSION} ${WIDTH}" TYPE SHA1
  UPPER)
string(UUID package_code NAMESPACE ${namespace}
  NAME "package ${COMMIT} ${VERSION} ${WIDTH}" TYPE SHA1 UPPER)
execute_process(COMMAND date -u -d "@${SOURCE_EPOCH}" "+%Y-%m-%d %H:%M:%S"
  OUTPUT_VARIABLE built_at OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(at_commit ${CMAKE_COMMAND} -E env TZ=UTC ${FAKETIME} -f "${built_at}")
if(WIDTH STREQUAL "x64")
  set(arch x64)
  set(template "x64;1033")
else()
  set(arch x86)
  set(template "Intel;1033")
endif()

file(REMOVE "${MSI}")
get_filename_component(out_dir "${MSI}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
# The files' sources are named relative to the staged folder, as wixl takes them.
execute_process(
  COMMAND ${at_commit} ${WIXL} -a ${arch} -D Width=${WIDTH} -D Version=${VERSION}
    -D ProductCode=${product_code} -D PackageCode=${package_code} -o "${MSI}" "${WXS}"
  WORKING_DIRECTORY "${STAGE}"
  ERROR_VARIABLE wixl_said
  COMMAND_ERROR_IS_FATAL ANY)
# What wixl leaves out: the program's version in the File table (so that a repair and an upgrade
# compare it as Windows Installer compares versioned files), and the package code as the summary's
# revision number.
execute_process(
  COMMAND ${at_commit} ${MSIBUILD} "${MSI}"
    -q "UPDATE `File` SET `Version` = '${VERSION}.0' WHERE `File` = 'portpulse.exe'"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${at_commit} ${MSIBUILD} "${MSI}" -s portpulse portpulse "${template}"
    "{${package_code}}"
  COMMAND_ERROR_IS_FATAL ANY)

# The rules, read back from the tables.
set(faults "")
function(table name out)
  execute_process(COMMAND ${MSIINFO} export "${MSI}" ${name} OUTPUT_VARIABLE rows
    COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\r" "" rows "${rows}")
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()
function(require rows pattern why)
  if(NOT rows MATCHES "${pattern}")
    set(faults ${faults} "${why}" PARENT_SCOPE)
  endif()
endfunction()
function(refuse rows pattern why)
  if(rows MATCHES "${pattern}")
    set(faults ${faults} "${why}" PARENT_SCOPE)
  endif()
endfunction()

table(Property properties)
require("${properties}" "\nALLUSERS\t1\n" "not per machine (ALLUSERS=1)")
require("${properties}" "\nProductVersion\t${VERSION}\n" "ProductVersion is not ${VERSION}")
require("${properties}" "\nProductCode\t{${product_code}}\n" "the product code is not the version's")
file(READ "${WXS}" wxs)
string(REGEX MATCH "Width\\) = x64 \\?>[ \n]*<\\?define UpgradeCode = \"([0-9A-F-]+)\"" x64_codes
  "${wxs}")
set(upgrade_x64 ${CMAKE_MATCH_1})
string(REGEX MATCH "<\\?else\\?>[ \n]*<\\?define UpgradeCode = \"([0-9A-F-]+)\"" x86_codes
  "${wxs}")
set(upgrade_x86 ${CMAKE_MATCH_1})
if(NOT upgrade_x64 OR NOT upgrade_x86 OR upgrade_x64 STREQUAL upgrade_x86)
  list(APPEND faults "each width needs an upgrade code of its own")
endif()
require("${properties}" "\nUpgradeCode\t{${upgrade_${WIDTH}}}\n"
  "the upgrade code is not the ${WIDTH} width's")

table(Upgrade upgrades)
require("${upgrades}" "\t${VERSION}\t\t\t[0-9]+\t\tWIX_DOWNGRADE_DETECTED\n"
  "no newer version is detected as a downgrade")
require("${upgrades}" "\t\t${VERSION}\t\t[0-9]+\t\tWIX_UPGRADE_DETECTED\n"
  "an older version is not upgraded")
table(LaunchCondition conditions)
require("${conditions}" "NOT WIX_DOWNGRADE_DETECTED\tA newer portpulse is installed"
  "a downgrade is not refused with its message")
table(InstallExecuteSequence sequence)
require("${sequence}" "\nRemoveExistingProducts\t" "an upgrade does not remove the older package")

# Only the program's own files, each in its own component, whose codes never change; the
# installation's data files are never the package's, beside the program or anywhere.
table(File files)
table(Component components)
foreach(file portpulse.exe README.txt LICENSE.txt CHANGELOG.txt)
  require("${files}" "\t${file}\t[0-9]+\t" "${file} is not in the package")
endforeach()
require("${files}" "\nportpulse.exe\tProgram\tportpulse.exe\t[0-9]+\t${VERSION}.0\t"
  "portpulse.exe's version is not ${VERSION}.0")
require("${files}" "\tSamples\tPort Number.txt\t" "the sample port file is not in first install")
require("${files}" "\tSamples\tDrovik Tally.txt\t" "the sample tally is not in first install")
string(REGEX MATCHALL "\n[A-Za-z.]+\t[A-Za-z]+\t" file_rows "${files}")
list(LENGTH file_rows file_count)
if(NOT file_count EQUAL 6)
  list(APPEND faults "the package holds ${file_count} files, not the 6 of a release")
endif()
refuse("${files}" "portpulse\\.log" "the package holds a record of the runs")
refuse("${files}" "[Aa][Dd][Uu][Hh][Ii][Dd]" "the package holds a device library")
require("${components}" "\nSamples\t{[0-9A-F-]+}\tFirstInstall\t"
  "the samples are not in their own folder")
# Each component a code of its own: two that shared one would leave a file behind, or take one
# away, at an upgrade or a removal.
string(REGEX MATCHALL "\t{[0-9A-F-]+}\t" component_codes "${components}")
set(distinct_codes ${component_codes})
list(REMOVE_DUPLICATES distinct_codes)
list(LENGTH component_codes code_count)
list(LENGTH distinct_codes distinct_count)
if(NOT code_count EQUAL distinct_count)
  list(APPEND faults "two components share a component code")
endif()
foreach(component Program EventSource Place VersionValue Readme License Changelog Samples)
  string(REGEX MATCH "\n${component}\t{([0-9A-F-]+)}\t" row "${components}")
  if(NOT row OR NOT wxs MATCHES "${CMAKE_MATCH_1}")
    list(APPEND faults "component ${component} has no stable code of the source's")
  endif()
endforeach()
table(Directory directories)
if(WIDTH STREQUAL "x64")
  require("${directories}" "\nINSTALLDIR\tProgramFiles64Folder\tportpulse\n"
    "not installed into Program Files\\portpulse")
else()
  require("${directories}" "\nINSTALLDIR\tProgramFilesFolder\tportpulse\n"
    "not installed into Program Files (x86)\\portpulse")
endif()

# Where the program was put, for the next package to find.
table(AppSearch searches)
require("${searches}" "\nINSTALLDIR\t" "a later package would not find where the program is")

# The event source, with the installed program as its message file.
table(Registry registry)
set(source_key "SYSTEM\\\\CurrentControlSet\\\\Services\\\\EventLog\\\\Application\\\\portpulse")
require("${registry}" "\t2\t${source_key}\\\\?\tEventMessageFile\t#%\\[INSTALLDIR\\]portpulse\\.exe\tEventSource\n"
  "the event source's message file is not the installed program")
require("${registry}" "\t2\t${source_key}\\\\?\tTypesSupported\t#7\tEventSource\n"
  "the event source's types are not errors, warnings and information")
# The installed version, where a fleet tool's detection rule looks.
require("${registry}" "\t2\tSoftware\\\\portpulse\tVersion\t${VERSION}\tVersionValue\n"
  "the installed version is not in HKLM\\Software\\portpulse, value Version")

execute_process(COMMAND ${MSIINFO} suminfo "${MSI}" OUTPUT_VARIABLE summary
  COMMAND_ERROR_IS_FATAL ANY)
require("${summary}" "Revision number \\(UUID\\): {${package_code}}" "the package code is not the commit's")
require("${summary}" "Template: ${template}\n" "the package is not for ${WIDTH}")

fail_on_faults("${MSI} breaks the package's rules" ${faults})
# Signed once its tables are known good, where the release is given a certificate.
if(SIGN_PFX)
  execute_process(COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/sign.sh" "${MSI}" "${SIGN_PFX}"
    "${SOURCE_EPOCH}" COMMAND_ERROR_IS_FATAL ANY)
endif()
message(STATUS "packed ${MSI}")
