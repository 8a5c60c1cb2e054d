# Compiles every case of FormatCases.cpp and checks the compiler's verdict against the
# case's mark. Run by CTest with -DCOMPILER=... -DFLAGS=... -DINCLUDE=... -DSOURCE=...
# A case marked "rejected" must fail with the diagnostic of a format that does not
# match its arguments; one marked "rejected by <Name>" with the diagnostic naming Name.
set(mark_pattern "^#(el)?if FORMAT_CASE == ([0-9]+) +// (accepted|rejected)( by [A-Za-z]+)?$")
file(STRINGS ${SOURCE} marks REGEX "${mark_pattern}")
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(failures 0)
list(LENGTH marks count)
if(count EQUAL 0)
  message(FATAL_ERROR "no cases found in ${SOURCE}")
endif()
# Every case must carry a mark this script reads: a case whose mark it cannot read would
# silently not be run.
file(STRINGS ${SOURCE} cases REGEX "^#(el)?if FORMAT_CASE == ")
list(LENGTH cases all)
if(NOT all EQUAL count)
  message(FATAL_ERROR
          "${SOURCE}: ${all} cases, of which only ${count} end in '// accepted', '// rejected' or '// rejected by <Name>'")
endif()
foreach(mark IN LISTS marks)
  string(REGEX REPLACE "${mark_pattern}" "\\2;\\3" parts "${mark}")
  list(GET parts 0 number)
  list(GET parts 1 verdict)
  set(diagnostic FormatDoesNotMatchArguments)
  if(mark MATCHES " by ([A-Za-z]+)$")
    set(diagnostic ${CMAKE_MATCH_1})
  endif()
  execute_process(COMMAND ${COMPILER} ${flags} -std=c++20 -fsyntax-only -I${INCLUDE} -DFORMAT_CASE=${number}
                          ${SOURCE}
                  RESULT_VARIABLE result ERROR_VARIABLE diagnostics OUTPUT_VARIABLE output)
  if(verdict STREQUAL "accepted" AND NOT result EQUAL 0)
    message("case ${number}: should compile, but:\n${diagnostics}")
    math(EXPR failures "${failures} + 1")
  elseif(verdict STREQUAL "rejected")
    if(result EQUAL 0)
      message("case ${number}: a mismatched format compiled")
      math(EXPR failures "${failures} + 1")
    elseif(NOT diagnostics MATCHES "${diagnostic}")
      message("case ${number}: rejected for another reason:\n${diagnostics}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${count} format cases gave the wrong verdict")
endif()
message("${count} format cases: every verdict as marked")
