# Installs the built library into a scratch prefix, then configures, builds and
# runs a small program that finds it with find_package. The same build
# compiles every installed header on its own and all of them together with
# -Wall -Wextra -Wundef -Werror. Then the installed headers are checked for
# what they must not hand a program that includes them: a macro of their own
# (the version header defines none), a pragma or an intrinsics header.
include(${CMAKE_CURRENT_LIST_DIR}/../support/scratch_install.cmake)
install_into_scratch_prefix()

set(include_dir ${WORK_DIR}/prefix/include)
file(GLOB_RECURSE headers RELATIVE ${include_dir} ${include_dir}/quorvane/*.hpp)
list(SORT headers)
if(NOT headers)
  message(FATAL_ERROR "no header installed under ${include_dir}")
endif()
set(internal ${headers})
list(FILTER internal INCLUDE REGEX "/internal/")
if(internal)
  message(FATAL_ERROR "internal headers installed: ${internal}")
endif()

# One source per header, alone, and one with all of them; the standard
# headers that the installed ones include, for the macros they define.
set(sources ${WORK_DIR}/headers)
set(all "")
set(standard "")
set(faults "")
set(n 0)
foreach(header ${headers})
  math(EXPR n "${n} + 1")
  file(WRITE ${sources}/alone_${n}.cpp "#include \"${header}\"\n")
  string(APPEND all "#include \"${header}\"\n")
  file(STRINGS ${include_dir}/${header} lines REGEX "^[ \t]*#[ \t]*(include|pragma)")
  foreach(line ${lines})
    if(line MATCHES "^[ \t]*#[ \t]*pragma" AND NOT line MATCHES "^[ \t]*#[ \t]*pragma[ \t]+once[ \t]*$")
      string(APPEND faults "  ${header}: ${line}\n")
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>")
      set(name ${CMAKE_MATCH_1})
      if(name MATCHES "intrin")
        string(APPEND faults "  ${header}: ${line}\n")
      else()
        string(APPEND standard "#include <${name}>\n")
      endif()
    endif()
  endforeach()
endforeach()
file(WRITE ${sources}/all.cpp "${all}\nint main() { return 0; }\n")
file(WRITE ${WORK_DIR}/standard.cpp "${standard}")
file(WRITE ${WORK_DIR}/installed.cpp "${standard}${all}")

build_against_scratch_prefix(${SOURCE_DIR}/tests/package/consumer consumer -DCMAKE_CXX_COMPILER=${CXX}
  -DEVERY_HEADER_SOURCES=${sources})
execute_process(COMMAND ${WORK_DIR}/build/consumer WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "consumer failed: ${rc} ${out}")
endif()
if(NOT out MATCHES "consumer ok")
  message(FATAL_ERROR "unexpected consumer output: ${out}")
endif()

# The macros defined once every installed header is included, beyond those
# of the standard headers they include.
function(macro_names source out)
  execute_process(COMMAND ${CXX} -std=c++20 -dM -E -I${include_dir} ${source}
    RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(rc)
    message(FATAL_ERROR "preprocessing ${source} failed: ${err}")
  endif()
  string(REGEX MATCHALL "#define [A-Za-z_][A-Za-z0-9_]*" defines "${text}")
  list(TRANSFORM defines REPLACE "^#define " "")
  set(${out} ${defines} PARENT_SCOPE)
endfunction()
macro_names(${WORK_DIR}/standard.cpp before)
macro_names(${WORK_DIR}/installed.cpp after)
list(REMOVE_ITEM after ${before})
list(FILTER after EXCLUDE REGEX "^QUORVANE_VERSION")
list(SORT after)
set(own ${after})
list(FILTER own INCLUDE REGEX "^QUORVANE_")
list(FILTER after EXCLUDE REGEX "^QUORVANE_")
foreach(name ${own})
  string(APPEND faults "  macro ${name}\n")
endforeach()
# Other macros, as an intrinsics header defines by the thousand: the count
# and the first few.
list(LENGTH after count)
if(count GREATER 0)
  list(SUBLIST after 0 8 first)
  list(JOIN first " " first)
  string(APPEND faults "  ${count} other macros: ${first} ...\n")
endif()
if(faults)
  message(FATAL_ERROR "the installed headers hand their includers:\n${faults}")
endif()
