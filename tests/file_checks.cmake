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

# Starts the command ARGN in WORK, its standard output discarded, terminates
# it once a name in WORK matches the shell pattern `pattern`, and sets
# `killed_status` to "writing" when a name matched by then, and its exit
# status (143 for a program the signal ended): "writing 143". A program that
# starts slowly (under an emulator) is waited for.
function(terminate_when pattern)
  execute_process(
    COMMAND sh -c "\"$@\" > /dev/null &
pid=$!
tries=0
until ls ${pattern} > /dev/null 2>&1 || [ $tries -ge 3000000 ]; do tries=$((tries + 1)); done
ls ${pattern} > /dev/null 2>&1 && printf 'writing '
kill -TERM $pid
wait $pid
echo $?" sh ${ARGN}
    WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE seen OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(killed_status "${seen}" PARENT_SCOPE)
endfunction()
