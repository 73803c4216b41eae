# Fails when CHANGELOG's newest release is not the project's version: a release whose changes are
# not written down, or a version changed in one place only. An "Unreleased" section above it holds
# what has landed since, for the next release.
file(STRINGS ${CHANGELOG} headings REGEX "^## ")
list(FILTER headings EXCLUDE REGEX "^## Unreleased$")
list(GET headings 0 newest)
if(NOT newest MATCHES "^## ${VERSION} ")
  message(FATAL_ERROR "CHANGELOG.md's newest release is \"${newest}\", the project's version ${VERSION}")
endif()
message(STATUS "CHANGELOG.md begins with ${VERSION}")
