# SPDX-License-Identifier: MIT
# The layers as build targets. cadenzo_layer() declares a library whose files may include only
# their own headers, those of the layers it USES (and of what those use), the project headers it
# ALLOWs, and no system header that FORBID matches; the check runs before the target compiles,
# so a wrong include fails the build. cadenzo_layer_check() applies the same rule to a program.

# System headers of threads, files, signals and devices: what the codec never includes.
set(CADENZO_OS_HEADERS
    thread mutex shared_mutex condition_variable future semaphore latch barrier stop_token
    pthread[.]h csignal signal[.]h csetjmp setjmp[.]h cstdio stdio[.]h fstream iostream filesystem
    fcntl[.]h unistd[.]h dirent[.]h sys/.* alsa/.* soxr[.]h FL/.* X11/.*)

# Project-relative paths of Files (absolute or relative to the current source directory).
function(_cadenzo_relative out)
  set(_rel)
  foreach(f ${ARGN})
    get_filename_component(_abs "${f}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH _r "${CMAKE_SOURCE_DIR}" "${_abs}")
    list(APPEND _rel "${_r}")
  endforeach()
  set(${out} ${_rel} PARENT_SCOPE)
endfunction()

# cadenzo_layer_check(target [USES layers...] [ALLOW headers...] [FORBID regexes...])
function(cadenzo_layer_check target)
  cmake_parse_arguments(ARG "" "" "USES;ALLOW;FORBID" ${ARGN})
  get_target_property(_srcs ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  set(_files)
  foreach(f ${_srcs})
    if(NOT f MATCHES "^\\$<")
      get_filename_component(_abs "${f}" ABSOLUTE BASE_DIR "${_dir}")
      file(RELATIVE_PATH _r "${CMAKE_SOURCE_DIR}" "${_abs}")
      list(APPEND _files "${_r}")
    endif()
  endforeach()
  set(_own ${_files})
  list(FILTER _own INCLUDE REGEX "[.](h|inc)$")
  _cadenzo_relative(_allow ${ARG_ALLOW})
  set(_allowed ${_own} ${_allow})
  foreach(dep ${ARG_USES})
    get_property(_h GLOBAL PROPERTY CADENZO_LAYER_HEADERS_${dep})
    if(NOT _h)
      message(FATAL_ERROR "${target} uses ${dep}, which is not a layer declared before it")
    endif()
    list(APPEND _allowed ${_h})
  endforeach()
  list(REMOVE_DUPLICATES _allowed)
  set_property(GLOBAL PROPERTY CADENZO_LAYER_HEADERS_${target} ${_allowed})

  set(_config "${CMAKE_BINARY_DIR}/layers/${target}.cmake")
  set(_stamp "${CMAKE_BINARY_DIR}/layers/${target}.checked")
  file(WRITE "${_config}" "set(TARGET ${target})\nset(ROOT \"${CMAKE_SOURCE_DIR}\")\n"
       "set(FILES \"${_files}\")\nset(ALLOWED \"${_allowed}\")\nset(FORBID \"${ARG_FORBID}\")\n")
  list(TRANSFORM _files PREPEND "${CMAKE_SOURCE_DIR}/" OUTPUT_VARIABLE _deps)
  add_custom_command(
    OUTPUT "${_stamp}"
    COMMAND ${CMAKE_COMMAND} -DCONFIG=${_config} -DSTAMP=${_stamp}
            -P "${CMAKE_SOURCE_DIR}/cmake/CheckIncludes.cmake"
    DEPENDS ${_deps} "${_config}" "${CMAKE_SOURCE_DIR}/cmake/CheckIncludes.cmake"
    COMMENT "Checking what ${target} includes" VERBATIM)
  add_custom_target(${target}_includes DEPENDS "${_stamp}")
  add_dependencies(${target} ${target}_includes)
endfunction()

# cadenzo_layer(name SOURCES files... [USES layers...] [LINKS libraries...] [ALLOW headers...]
#               [FORBID regexes...]): a static library of Sources (headers among them) that
# links the layers it uses and Links.
function(cadenzo_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;USES;LINKS;ALLOW;FORBID" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_USES} ${ARG_LINKS})
  cadenzo_layer_check(${name} USES ${ARG_USES} ALLOW ${ARG_ALLOW} FORBID ${ARG_FORBID})
endfunction()
