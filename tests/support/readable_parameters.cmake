# Lists the cases of every test program in PROGRAMS and fails when a
# parameterised case shows its parameter as bytes ("GetParam() = 32-byte
# object <...>"): its type needs a PrintTo.
foreach(program ${PROGRAMS})
  execute_process(COMMAND ${program} --gtest_list_tests
    RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE listing)
  if(rc)
    message(FATAL_ERROR "${program} --gtest_list_tests failed: ${rc}\n${listing}")
  endif()
  string(REGEX MATCHALL "[^\n]*-byte object[^\n]*" unreadable "${listing}")
  if(unreadable)
    string(REPLACE ";" "\n" unreadable "${unreadable}")
    message(FATAL_ERROR "${program}: cases shown as bytes:\n${unreadable}")
  endif()
endforeach()
