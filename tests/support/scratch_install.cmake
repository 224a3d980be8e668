# Steps that the package tests share: the build installed into a scratch
# prefix under WORK_DIR, and a project built there against that prefix.

# Installs BUILD_DIR into ${WORK_DIR}/prefix, WORK_DIR emptied first; extra
# arguments go to execute_process (OUTPUT_QUIET, say).
function(install_into_scratch_prefix)
  file(REMOVE_RECURSE ${WORK_DIR})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
    RESULT_VARIABLE rc ${ARGN})
  if(rc)
    message(FATAL_ERROR "install failed: ${rc}")
  endif()
endfunction()

# Configures the project in source into ${WORK_DIR}/build against the scratch
# prefix and builds it; what names it in the messages of a failure. Extra
# arguments are further -D settings of the configure.
function(build_against_scratch_prefix source what)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${WORK_DIR}/build
    -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix ${ARGN} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "configure of the ${what} failed: ${rc}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "build of the ${what} failed: ${rc}")
  endif()
endfunction()
