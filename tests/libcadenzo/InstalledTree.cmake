# SPDX-License-Identifier: MIT
# Installs the build BUILD into WORK/prefix, builds the example SOURCE against it with its CMake
# package and with pkg-config, and checks that both decode SAMPLE to what TOOL decodes.
cmake_minimum_required(VERSION 3.25)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${_rc}):\n${_out}\n${_err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
set(PREFIX ${WORK}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX})
foreach(f include/cadenzo/cadenzo.h)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "the install lacks ${f}")
  endif()
endforeach()
file(GLOB_RECURSE _pc ${PREFIX}/*/cadenzo.pc)
if(NOT _pc)
  message(FATAL_ERROR "the install lacks cadenzo.pc")
endif()
get_filename_component(_pcdir ${_pc} DIRECTORY)
get_filename_component(_libdir ${_pcdir} DIRECTORY)

# Through the CMake package.
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -DCMAKE_PREFIX_PATH=${PREFIX}
    -DCMAKE_C_COMPILER=${CC})
run(${CMAKE_COMMAND} --build ${WORK}/build)
# Through pkg-config.
set(ENV{PKG_CONFIG_PATH} ${_pcdir})
execute_process(COMMAND pkg-config --cflags --libs cadenzo OUTPUT_VARIABLE _flags
                RESULT_VARIABLE _rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find cadenzo in ${_pcdir}")
endif()
separate_arguments(_flags UNIX_COMMAND "${_flags}")
run(${CC} ${SOURCE}/decode.c -o ${WORK}/decode-pc ${_flags})

# The music alone by default, as the tool decodes it; every sample with --no-gapless.
set(ENV{LD_LIBRARY_PATH} ${_libdir})
foreach(options "" "--no-gapless")
  file(REMOVE ${WORK}/want.raw) # the tool overwrites no file
  run(${TOOL} decode ${options} ${SAMPLE} ${WORK}/want.raw)
  file(SHA256 ${WORK}/want.raw _want)
  foreach(program ${WORK}/build/decode ${WORK}/decode-pc)
    execute_process(COMMAND ${program} ${options} ${SAMPLE} OUTPUT_FILE ${WORK}/got.raw
                    RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "${program} ${options} failed (${_rc})")
    endif()
    file(SHA256 ${WORK}/got.raw _got)
    if(NOT _want STREQUAL _got)
      message(FATAL_ERROR "${program} ${options} decodes ${SAMPLE} differently from the tool")
    endif()
  endforeach()
endforeach()
