# Runs of meshcenter that a golden case cannot set up: an input through a
# pipe, a full standard output, a write that fails half-way, an output that
# is a link or has permissions of its own, a run terminated half-way.
#
#   cmake -DPROGRAM=<meshcenter> -DWORK=<scratch folder> -DCHECK=<name>
#         [-DEMULATOR=<launcher>] [-DWASI=ON] -P center_files.cmake
#
# A check that cannot run here prints "SKIPPED:" and passes.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/model.obj" "v 1 2 3\nv 3 4 5\nf 1 2 2\n")
set(report "Read 2 vertices\nBounding box: (1.000000,2.000000,3.000000),(3.000000,4.000000,5.000000)\nShift: (-2.000000,-3.000000,-4.000000)\n")
set(centred "v -1.000000 -1.000000 -1.000000\nv 1.000000 1.000000 1.000000\nf 1 2 2\n")

include("${CMAKE_CURRENT_LIST_DIR}/file_checks.cmake")

# Runs meshcenter in WORK with the arguments given; `status`, `stdout` and
# `stderr` hold what it did.
macro(run_center)
  execute_process(COMMAND ${EMULATOR} "${PROGRAM}" ${ARGN}
                  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
endmacro()

function(expect_file name expected)
  if(NOT EXISTS "${WORK}/${name}")
    fail("missing file ${name}")
  else()
    file(READ "${WORK}/${name}" content)
    expect("content of ${name}" "${content}" "${expected}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

if(CHECK STREQUAL "pipe-input")
  # The second pass needs the input again; a pipe cannot give it twice.
  if(WASI)
    # A WASI program has no descriptor but those it opens by path, and the
    # path /dev/stdin leads through /proc to a pipe that has none: it cannot
    # be opened ("No such file or directory"), which is as clear an end.
    message(STATUS "SKIPPED: a WASI program cannot open /dev/stdin")
    return()
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E cat model.obj
                  COMMAND ${EMULATOR} "${PROGRAM}" /dev/stdin centred.obj
                  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  expect("status" "${status}" "1")
  expect("stdout" "${stdout}" "")
  expect("stderr" "${stderr}" "ERROR: cannot rewind /dev/stdin: Illegal seek\n")
  expect_names(model.obj)

elseif(CHECK STREQUAL "full-stdout")
  execute_process(COMMAND ${EMULATOR} "${PROGRAM}" model.obj centred.obj
                  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status OUTPUT_FILE /dev/full ERROR_VARIABLE stderr)
  expect("status" "${status}" "1")
  expect("stderr" "${stderr}" "ERROR: cannot write standard output: No space left on device\n")
  expect_names(model.obj)

elseif(CHECK STREQUAL "failed-write-keeps-output")
  # A file-size limit makes a write fail after a few kilobytes; the signal
  # it raises is ignored, so the write reports EFBIG.
  string(REPEAT "v 1 2 3\nv 3 4 5\n" 400 big)
  file(WRITE "${WORK}/big.obj" "${big}")
  file(WRITE "${WORK}/centred.obj" "keep\n")
  execute_process(COMMAND sh -c "trap '' XFSZ; ulimit -f 4 && exec \"$@\"" sh ${EMULATOR} "${PROGRAM}" big.obj centred.obj
                  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  expect("status" "${status}" "1")
  string(REPLACE "Read 2 vertices" "Read 800 vertices" big_report "${report}")
  expect("stdout" "${stdout}" "${big_report}")
  expect("stderr" "${stderr}" "ERROR: cannot write centred.obj: File too large\n")
  expect_file(centred.obj "keep\n")
  expect_names(big.obj centred.obj model.obj)

elseif(CHECK STREQUAL "linked-output")
  # The link stays a link; the file it points at gets the model.
  file(WRITE "${WORK}/real.obj" "old\n")
  file(CREATE_LINK real.obj "${WORK}/centred.obj" SYMBOLIC)
  run_center(model.obj centred.obj)
  expect("status" "${status}" "0")
  if(NOT IS_SYMLINK "${WORK}/centred.obj")
    fail("centred.obj is no longer a link")
  endif()
  expect_file(real.obj "${centred}")
  expect_names(centred.obj model.obj real.obj)

elseif(CHECK STREQUAL "private-output")
  # The replaced output keeps its permissions.
  file(WRITE "${WORK}/centred.obj" "old\n")
  file(CHMOD "${WORK}/centred.obj" PERMISSIONS OWNER_READ OWNER_WRITE)
  run_center(model.obj centred.obj)
  expect("status" "${status}" "0")
  expect_file(centred.obj "${centred}")
  execute_process(COMMAND stat -c %a centred.obj WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE mode
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  expect("mode of centred.obj" "${mode}" "600")
  expect_names(centred.obj model.obj)

elseif(CHECK STREQUAL "read-only-output")
  # Replacing a file renames over it, which needs no right to write it: the
  # tool must refuse as opening it would. Root may write it anyway.
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL "0")
    message(STATUS "SKIPPED: root may write a read-only file")
    return()
  endif()
  file(WRITE "${WORK}/centred.obj" "old\n")
  file(CHMOD "${WORK}/centred.obj" PERMISSIONS OWNER_READ)
  run_center(model.obj centred.obj)
  expect("status" "${status}" "1")
  expect("stderr" "${stderr}" "ERROR: cannot create centred.obj: Permission denied\n")
  expect_file(centred.obj "old\n")
  expect_names(centred.obj model.obj)

elseif(CHECK STREQUAL "interrupted-output")
  # Terminated while the second pass writes its temporary file: the file goes
  # with the run, and an output from before stays as it was.
  string(REPEAT "v 1.5 2.5 3.5\nv 3.25 4.25 5.25\n" 1000 block)
  string(REPEAT "${block}" 300 big)
  file(WRITE "${WORK}/big.obj" "${big}")
  file(WRITE "${WORK}/centred.obj" "keep\n")
  # A program that starts slowly (under an emulator) is waited for, so that
  # the signal comes while the temporary file is there.
  terminate_when(centred.obj.meshcenter-0.tmp ${EMULATOR} "${PROGRAM}" big.obj centred.obj)
  expect("status of the killed run" "${killed_status}" "writing 143")
  expect_file(centred.obj "keep\n")
  expect_names(big.obj centred.obj model.obj)

else()
  message(FATAL_ERROR "unknown check ${CHECK}")
endif()

if(failures)
  message(FATAL_ERROR "meshcenter check ${CHECK} failed:\n${failures}")
endif()
