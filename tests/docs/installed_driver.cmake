# Installs the build into a scratch prefix, builds the installed example
# driver there against the installed package, and runs it on the installed
# example files: its console is the one the tests keep for that run.
include(${CMAKE_CURRENT_LIST_DIR}/../support/scratch_install.cmake)
install_into_scratch_prefix(OUTPUT_QUIET)
set(examples ${WORK_DIR}/prefix/share/doc/quorvane/examples)
foreach(page README.md docs/library.md docs/program.md docs/input-files.md)
  if(NOT EXISTS ${WORK_DIR}/prefix/share/doc/quorvane/${page})
    message(FATAL_ERROR "not installed: ${page}")
  endif()
endforeach()
if(NOT EXISTS ${WORK_DIR}/prefix/bin/quorvane)
  message(FATAL_ERROR "the program is not installed in <prefix>/bin")
endif()
build_against_scratch_prefix(${examples} "installed driver" -DCMAKE_BUILD_TYPE=Release)
file(MAKE_DIRECTORY ${WORK_DIR}/run)
file(GLOB files ${examples}/*.txt ${examples}/*.mod)
file(COPY ${files} DESTINATION ${WORK_DIR}/run)
execute_process(COMMAND ${WORK_DIR}/build/quorvane_driver mesh.txt topography.txt data_general.txt dc
    active.txt dipping.txt background.mod weighting.txt
  WORKING_DIRECTORY ${WORK_DIR}/run RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${EXPECTED}/console.txt expected)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT out STREQUAL expected)
  message(FATAL_ERROR "the installed driver ended with ${rc}:\n${out}\n${err}")
endif()
