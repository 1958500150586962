# Writes a library's pkg-config file from its template, with Requires.private
# and Libs.private taken from the libraries the linked file needs (its NEEDED
# entries). A needed library this table does not know stops the build, so the
# file never leaves a dependency out.
# cmake -DREADELF=... -DLIBRARY=<file> -DIN=<template> -DOUT=<file> -P write_pc.cmake
execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf -d ${LIBRARY} failed")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${dynamic}")
set(requires "")
set(libs "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" needed "${entry}")
  if(needed MATCHES "^libfftw3f\\.so")
    list(APPEND requires fftw3f)
  elseif(needed MATCHES "^libfftw3f_threads\\.so")
    list(APPEND libs -lfftw3f_threads)
  elseif(needed MATCHES "^libasound\\.so")
    list(APPEND requires alsa)
  elseif(needed MATCHES "^libm\\.so")
    list(APPEND libs -lm)
  elseif(needed MATCHES "^libpthread\\.so")
    list(APPEND libs -pthread)
  elseif(needed MATCHES "^libdl\\.so")
    list(APPEND libs -ldl)
  elseif(needed MATCHES "^(libc|libstdc\\+\\+|libgcc_s|ld-linux.*)\\.so")
    # the C and C++ run time: every host links it already
  elseif(needed MATCHES "^lib(asan|ubsan|lsan|tsan)\\.so")
    # the sanitizer run time of an instrumented build
  else()
    message(FATAL_ERROR "${LIBRARY} needs ${needed}: add it to packaging/write_pc.cmake")
  endif()
endforeach()
list(JOIN requires ", " PC_REQUIRES_PRIVATE)
list(JOIN libs " " PC_LIBS_PRIVATE)
configure_file(${IN} ${OUT} @ONLY)
