# Runs of meshcrunch whose batch file a golden case cannot set up: a file of
# the same name that is a link, a device, private, or whose rewrite fails
# half-way, and a run that is terminated. A batch file is written under a
# temporary name and renamed into place once the run has succeeded, so a
# failure leaves what was there.
#
#   cmake -DPROGRAM=<meshcrunch> -DWORK=<scratch folder> -DCHECK=<name>
#         [-DEMULATOR=<launcher>] [-DWASI=ON] -P crunch_files.cmake
#
# A check that cannot run here prints "SKIPPED:" and passes.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/first")
file(WRITE "${WORK}/model.obj" "v 1 2 3\nv 3 4 5\nv 1 4 5\nf 1 2 3\n")

include("${CMAKE_CURRENT_LIST_DIR}/file_checks.cmake")


# The batch file's name and content, from a run of its own.
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" ../model.obj out.utf8 WORKING_DIRECTORY "${WORK}/first"
                OUTPUT_VARIABLE script RESULT_VARIABLE status)
string(REGEX MATCH "urls:{'([0-9a-f]+\\.out\\.utf8)'" found "${script}")
set(batch "${CMAKE_MATCH_1}")
if(NOT status EQUAL 0 OR batch STREQUAL "")
  message(FATAL_ERROR "the first run failed: ${status}\n${script}")
endif()
file(READ "${WORK}/first/${batch}" batch_content HEX)
file(REMOVE_RECURSE "${WORK}/first")

macro(run_crunch)
  execute_process(COMMAND ${ARGN} ${EMULATOR} "${PROGRAM}" model.obj out.utf8
                  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
endmacro()

function(expect_batch name)
  if(NOT EXISTS "${WORK}/${name}")
    fail("missing file ${name}")
  else()
    file(READ "${WORK}/${name}" content HEX)
    expect("content of ${name}" "${content}" "${batch_content}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

if(CHECK STREQUAL "linked-device")
  # A device is written directly, and the link to it stays.
  if(NOT EXISTS /dev/full)
    message(STATUS "SKIPPED: no /dev/full")
    return()
  endif()
  file(CREATE_LINK /dev/full "${WORK}/${batch}" SYMBOLIC)
  run_crunch()
  expect("status" "${status}" "255")
  expect("stderr" "${stderr}" "ERROR: cannot write ${batch}: No space left on device\n")
  if(NOT IS_SYMLINK "${WORK}/${batch}")
    fail("${batch} is no longer a link")
  endif()
  expect_names(${batch} model.obj)

elseif(CHECK STREQUAL "linked-file")
  # The link stays a link; the file it points at gets the batch.
  file(WRITE "${WORK}/real.utf8" "old\n")
  file(CREATE_LINK real.utf8 "${WORK}/${batch}" SYMBOLIC)
  run_crunch()
  expect("status" "${status}" "0")
  if(NOT IS_SYMLINK "${WORK}/${batch}")
    fail("${batch} is no longer a link")
  endif()
  expect_batch(real.utf8)
  expect_names(${batch} model.obj real.utf8)

elseif(CHECK STREQUAL "failed-write-keeps-file")
  # A file-size limit makes the write fail; the signal it raises is ignored,
  # so the write reports EFBIG. The file of the same name is left whole.
  string(REPEAT "v 1 2 3\nv 3 4 5\nv 1 4 5\n" 400 vertices)
  set(faces "")
  foreach(t RANGE 0 399)
    math(EXPR a "3 * ${t} + 1")
    math(EXPR b "${a} + 1")
    math(EXPR c "${a} + 2")
    string(APPEND faces "f ${a} ${b} ${c}\n")
  endforeach()
  file(WRITE "${WORK}/model.obj" "${vertices}${faces}")
  # The name of this model's batch file, from a run without the limit in a
  # folder of its own; then every file of the folder is kept as it was, and
  # none is added.
  file(MAKE_DIRECTORY "${WORK}/whole")
  execute_process(COMMAND ${EMULATOR} "${PROGRAM}" ../model.obj out.utf8 WORKING_DIRECTORY "${WORK}/whole"
                  OUTPUT_VARIABLE whole_script RESULT_VARIABLE status)
  file(REMOVE_RECURSE "${WORK}/whole")
  string(REGEX MATCH "urls:{'([0-9a-f]+\\.out\\.utf8)'" found "${whole_script}")
  set(big_batch "${CMAKE_MATCH_1}")
  set(limited sh -c "trap '' XFSZ\nulimit -f 4 && exec \"$@\"" sh)
  file(WRITE "${WORK}/${big_batch}" "keep\n")
  run_crunch(${limited})
  expect("status" "${status}" "255")
  expect("stderr" "${stderr}" "ERROR: cannot write ${big_batch}: File too large\n")
  file(READ "${WORK}/${big_batch}" kept)
  expect("content of ${big_batch}" "${kept}" "keep\n")
  expect_names(${big_batch} model.obj)

elseif(CHECK STREQUAL "private-file")
  # The replaced file keeps its permissions.
  file(WRITE "${WORK}/${batch}" "old\n")
  file(CHMOD "${WORK}/${batch}" PERMISSIONS OWNER_READ OWNER_WRITE)
  run_crunch()
  expect("status" "${status}" "0")
  expect_batch(${batch})
  execute_process(COMMAND stat -c %a "${batch}" WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE mode
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  expect("mode of ${batch}" "${mode}" "600")
  expect_names(${batch} model.obj)

elseif(CHECK STREQUAL "interrupted-run")
  # Terminated while it writes batch files under their temporary names: they
  # go with the run, and a file from before stays as it was.
  set(library "")
  set(faces "")
  foreach(m RANGE 1 20000)
    string(APPEND library "newmtl m${m}\n")
    string(APPEND faces "usemtl m${m}\nf 1 2 3\n")
  endforeach()
  file(WRITE "${WORK}/many.mtl" "${library}")
  file(WRITE "${WORK}/many.obj" "mtllib many.mtl\nv 1 2 3\nv 3 4 5\nv 1 4 5\n${faces}")
  file(WRITE "${WORK}/${batch}" "keep\n")
  terminate_when(./*.tmp ${EMULATOR} "${PROGRAM}" many.obj out.utf8)
  expect("status of the killed run" "${killed_status}" "writing 143")
  file(READ "${WORK}/${batch}" kept)
  expect("content of ${batch}" "${kept}" "keep\n")
  expect_names(${batch} many.mtl many.obj model.obj)

elseif(CHECK STREQUAL "out-of-memory")
  # Memory that runs out ends the run with its message, and nothing is
  # written. Only the WebAssembly programs' memory is bounded here, by Node,
  # at 4 MB, which the positions alone exceed.
  if(NOT WASI)
    message(STATUS "SKIPPED: memory is bounded for the WebAssembly programs only")
    return()
  endif()
  string(REPEAT "v 1.5 2.5 3.5\n" 400000 positions)
  file(WRITE "${WORK}/big.obj" "${positions}f 1 2 3\n")
  list(INSERT EMULATOR 1 --wasm-max-mem-pages=64)
  execute_process(COMMAND ${EMULATOR} "${PROGRAM}" big.obj out.utf8
                  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  expect("status" "${status}" "255")
  expect("stdout" "${stdout}" "")
  expect("stderr" "${stderr}" "ERROR: out of memory\n")
  expect_names(big.obj model.obj)

else()
  message(FATAL_ERROR "unknown check ${CHECK}")
endif()

if(failures)
  message(FATAL_ERROR "meshcrunch check ${CHECK} failed:\n${failures}")
endif()
