# Runs PROGRAM with ARGUMENTS in WORK_DIR, a fresh copy of the files of
# EXAMPLES. Passes when it ends with status 0, writes nothing on standard
# error, prints the line PRINTS when one is given, and its log reports no
# error.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(GLOB files ${EXAMPLES}/*.txt ${EXAMPLES}/*.mod ${EXAMPLES}/*.inp)
file(COPY ${files} DESTINATION ${WORK_DIR})
execute_process(COMMAND ${PROGRAM} ${ARGUMENTS} WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "exit status ${rc}, standard error:\n${err}")
endif()
if(NOT PRINTS STREQUAL "")
  string(FIND "${out}" "${PRINTS}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the program does not print the line: ${PRINTS}")
  endif()
endif()
# A routine that stops on an error in its input reports it in the log, and
# the run still ends with status 0.
if(EXISTS ${WORK_DIR}/quorvane.log)
  file(READ ${WORK_DIR}/quorvane.log log)
  if(log MATCHES "Error|ERROR")
    message(FATAL_ERROR "the log reports an error:\n${log}")
  endif()
endif()
