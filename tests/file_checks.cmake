# What the scripts that check a program's files share: failures collected in
# `failures`, comparisons, and the names a folder holds.

set(failures "")
macro(fail message)
  string(APPEND failures "  ${message}\n")
endmacro()

function(expect what seen expected)
  if(NOT seen STREQUAL expected)
    fail("${what}: expected\n[${expected}]\n  got\n[${seen}]")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

# WORK holds exactly these names: no temporary file is left behind.
function(expect_names)
  file(GLOB names RELATIVE "${WORK}" "${WORK}/*")
  list(SORT names)
  set(expected ${ARGN})
  list(SORT expected)
  expect("files left" "${names}" "${expected}")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()
