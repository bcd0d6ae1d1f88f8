# Runs one program on one golden case and compares every byte it produced.
#
#   cmake -DPROGRAM=<path> -DCASE=<case folder> -DWORK=<scratch folder>
#         [-DFLAVOR=pretty] [-DVARIANT=<build>] [-DEMULATOR=<launcher>]
#         [-DBACKSLASHES=ON] -P run_cli_case.cmake
#
# A case folder holds `args` (one argument a line), `in/` (copied into the
# scratch folder, where the program runs) and `out/` with the expected
# `stdout`, `stderr`, `status` and, in `out/files/`,
# every file the run must leave besides its inputs; an input named there must
# end with that content (a program that rewrites its input), and every other
# input must be left as it was. A build whose results
# may differ (VARIANT) keeps its own expectations in `out.<VARIANT>/`: each
# file there replaces the one of `out/`, and its `files/` replaces the whole
# of `out/files/`. A FLAVOR of the program (meshcrunch-pretty) reads
# `<name>.<FLAVOR>` where there is one. The program's path in its messages
# reads as its bare name, also in the Windows form that Wine gives it.
# BACKSLASHES writes every / of the arguments as \, Windows' other separator.
#
# With the environment variable MESH_UPDATE_GOLDEN set, a run that differs
# rewrites its expectations instead of failing: the FLAVOR's and VARIANT's own
# files where the run has them, so a deliberate change of output is one
# command: MESH_UPDATE_GOLDEN=1 ctest --preset <preset> -R '^cli\.' -j1
cmake_minimum_required(VERSION 3.25)
set(update "$ENV{MESH_UPDATE_GOLDEN}")

set(variant_out "${CASE}/out.${VARIANT}")
function(expected_file name out_var)
  set(candidates "")
  if(DEFINED FLAVOR AND NOT FLAVOR STREQUAL "")
    if(DEFINED VARIANT AND NOT VARIANT STREQUAL "")
      list(APPEND candidates "${variant_out}/${name}.${FLAVOR}")
    endif()
    list(APPEND candidates "${CASE}/out/${name}.${FLAVOR}")
  endif()
  if(DEFINED VARIANT AND NOT VARIANT STREQUAL "")
    list(APPEND candidates "${variant_out}/${name}")
  endif()
  foreach(candidate IN LISTS candidates)
    if(EXISTS "${candidate}")
      set(${out_var} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out_var} "${CASE}/out/${name}" PARENT_SCOPE)
endfunction()

set(failures "")
macro(fail message)
  string(APPEND failures "  ${message}\n")
endmacro()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/run")
set(inputs "")
if(EXISTS "${CASE}/in")
  file(COPY "${CASE}/in/" DESTINATION "${WORK}/run")
  file(GLOB_RECURSE inputs RELATIVE "${CASE}/in" "${CASE}/in/*")
endif()

set(args "")
if(EXISTS "${CASE}/args")
  file(STRINGS "${CASE}/args" args)
endif()
if(BACKSLASHES)
  string(REPLACE "/" "\\" args "${args}")
endif()

execute_process(
  COMMAND ${EMULATOR} "${PROGRAM}" ${args}
  WORKING_DIRECTORY "${WORK}/run"
  OUTPUT_FILE "${WORK}/stdout"
  ERROR_FILE "${WORK}/stderr"
  RESULT_VARIABLE status)

get_filename_component(program_name "${PROGRAM}" NAME_WE)
# Under Wine a program sees its own path as a Windows one, on drive Z:.
string(REPLACE "/" "\\" program_on_wine "Z:${PROGRAM}")
# A case's `mask` file lists regular expressions, one a line, for what
# changes from run to run (times): their matches read as <masked> in the
# streams and in the files listed in its `mask-files`.
set(masks "")
if(EXISTS "${CASE}/mask")
  file(STRINGS "${CASE}/mask" masks)
endif()
function(mask_text text_var)
  set(text "${${text_var}}")
  foreach(mask IN LISTS masks)
    string(REGEX REPLACE "${mask}" "<masked>" text "${text}")
  endforeach()
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()
foreach(stream stdout stderr)
  file(READ "${WORK}/${stream}" text)
  string(REPLACE "${PROGRAM}" "${program_name}" text "${text}")
  string(REPLACE "${program_on_wine}" "${program_name}" text "${text}")
  mask_text(text)
  file(WRITE "${WORK}/${stream}.seen" "${text}")
endforeach()
if(EXISTS "${CASE}/mask-files")
  file(STRINGS "${CASE}/mask-files" masked_files)
  foreach(name IN LISTS masked_files)
    if(EXISTS "${WORK}/run/${name}")
      file(READ "${WORK}/run/${name}" text)
      mask_text(text)
      file(WRITE "${WORK}/run/${name}" "${text}")
    endif()
  endforeach()
endif()
file(WRITE "${WORK}/status.seen" "${status}\n")

expected_file(stdout expected_stdout)
expected_file(stderr expected_stderr)
expected_file(status expected_status)
foreach(pair "stdout.seen=${expected_stdout}" "stderr.seen=${expected_stderr}" "status.seen=${expected_status}")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 seen)
  list(GET pair 1 expected)
  if(EXISTS "${expected}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/${seen}" "${expected}" RESULT_VARIABLE differs)
  elseif(update)
    set(differs 1)
  else()
    fail("no expectation ${expected}")
    continue()
  endif()
  if(differs AND update)
    # The run's own expectation: of its variant, then of its flavor.
    string(REPLACE ".seen" "" name "${seen}")
    if(DEFINED FLAVOR AND NOT FLAVOR STREQUAL "")
      string(APPEND name ".${FLAVOR}")
    endif()
    set(target "${CASE}/out/${name}")
    if(DEFINED VARIANT AND NOT VARIANT STREQUAL "")
      set(target "${variant_out}/${name}")
    endif()
    get_filename_component(folder "${target}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${WORK}/${seen}" "${target}")
    message("updated ${target}")
  elseif(differs)
    file(READ "${WORK}/${seen}" got)
    fail("${seen} differs from ${expected}; got:\n${got}")
  endif()
endforeach()

# Written files: exactly the expected ones, byte for byte.
file(GLOB_RECURSE left RELATIVE "${WORK}/run" "${WORK}/run/*")
set(written ${left})
list(REMOVE_ITEM written ${inputs})
set(files_dir "${CASE}/out/files")
if(DEFINED VARIANT AND NOT VARIANT STREQUAL "" AND EXISTS "${variant_out}/files")
  set(files_dir "${variant_out}/files")
endif()
set(expected_files "")
if(EXISTS "${files_dir}")
  file(GLOB_RECURSE expected_files RELATIVE "${files_dir}" "${files_dir}/*")
endif()
foreach(name IN LISTS written)
  if(NOT name IN_LIST expected_files)
    fail("unexpected file ${name}")
  endif()
endforeach()
foreach(name IN LISTS expected_files)
  if(NOT name IN_LIST left)
    fail("missing file ${name}")
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/run/${name}" "${files_dir}/${name}"
                    RESULT_VARIABLE differs)
    if(differs)
      fail("file ${name} differs from ${files_dir}/${name}")
    endif()
  endif()
endforeach()

# Inputs: as they were, but those named in out/files/, which the run rewrites.
set(changed_inputs "")
foreach(name IN LISTS inputs)
  if(name IN_LIST expected_files)
    continue()
  elseif(NOT name IN_LIST left)
    fail("input ${name} removed")
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/run/${name}" "${CASE}/in/${name}"
                    RESULT_VARIABLE differs)
    if(differs)
      fail("input ${name} changed")
      list(APPEND changed_inputs "${name}")
    endif()
  endif()
endforeach()

if(failures AND update)
  # The written files as they are now, in the variant's folder where the run
  # has one.
  if(DEFINED VARIANT AND NOT VARIANT STREQUAL "")
    set(files_dir "${variant_out}/files")
  endif()
  # An input the run rewrites stays expected, and one it now changes becomes
  # so.
  set(kept ${written} ${changed_inputs})
  foreach(name IN LISTS expected_files)
    if(name IN_LIST inputs AND name IN_LIST left)
      list(APPEND kept "${name}")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${files_dir}")
  foreach(name IN LISTS kept)
    get_filename_component(folder "${files_dir}/${name}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${WORK}/run/${name}" "${files_dir}/${name}")
  endforeach()
  message("updated ${files_dir}")
elseif(failures)
  message(FATAL_ERROR "golden case ${CASE} failed:\n${failures}")
endif()
