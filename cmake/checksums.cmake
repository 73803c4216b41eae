# Writes OUT: one line "<sha256>  <file name>" for each of FILES, as sha256sum -c reads it.
set(text "")
foreach(file IN LISTS FILES)
  file(SHA256 "${file}" sum)
  get_filename_component(name "${file}" NAME)
  string(APPEND text "${sum}  ${name}\n")
endforeach()
file(WRITE "${OUT}" "${text}")
message(STATUS "wrote ${OUT}")
