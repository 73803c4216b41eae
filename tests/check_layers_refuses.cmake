# check_layers.cmake refuses what is planted against it, in a copy of the program's floors:
#   cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P check_layers_refuses.cmake
set(plants
  # An os/ header that reaches the run's error through a header of common/ that includes it.
  "os/planted_bound.h|#include \"common/overrun.h\"\n|os/planted_bound.h: reaches common/run_error.h"
  # A file of os/ that includes nothing against the floors itself, only that header.
  "os/planted_user.cpp|#include \"os/planted_bound.h\"\n|os/planted_user.cpp: reaches common/run_error.h"
  # A sentence of a report in os/.
  "os/planted_words.cpp|const char* kWhy = \"cannot open the lock\"\n|os/planted_words.cpp:")
foreach(plant ${plants})
  string(REPLACE "|" ";" parts "${plant}")
  list(GET parts 0 path)
  list(GET parts 1 text)
  list(GET parts 2 expected)
  set(tree ${WORK_DIR}/planted)
  file(REMOVE_RECURSE ${tree})
  foreach(folder common os datafiles device app)
    file(COPY ${SOURCE_DIR}/${folder} DESTINATION ${tree})
  endforeach()
  if(path STREQUAL "os/planted_user.cpp")
    file(WRITE ${tree}/os/planted_bound.h "#include \"common/overrun.h\"\n")
  endif()
  file(WRITE ${tree}/${path} "${text}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
    RESULT_VARIABLE result ERROR_VARIABLE said OUTPUT_VARIABLE said_too)
  if(result EQUAL 0)
    message(FATAL_ERROR "${path} was planted and not refused")
  endif()
  string(FIND "${said}${said_too}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${path} was refused, but not as \"${expected}\":\n${said}${said_too}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR}/planted)
