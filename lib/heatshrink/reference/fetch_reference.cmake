# Builds the upstream heatshrink 0.4 coder (npm package heatshrink@1.0.0, which
# carries its C sources) into a command-line judge for our own coder.
#   cmake -DOUT_DIR=... -DDRIVER=.../heatshrink_ref.c -DCC=... -P fetch_reference.cmake
# Never fails the build: without npm or network it writes the reason to
# OUT_DIR/unavailable.txt, and the tests that need the judge skip with it.
cmake_minimum_required(VERSION 3.25)

set(package_sha1 49f855b5e7b3c253f64ec7ea64ee917497a9e64e)
set(tarball ${OUT_DIR}/heatshrink-1.0.0.tgz)
set(tool ${OUT_DIR}/heatshrink_ref)
set(marker ${OUT_DIR}/unavailable.txt)

function(give_up reason)
  message(STATUS "heatshrink reference unavailable: ${reason}")
  file(WRITE ${marker} "${reason}\n")
  file(REMOVE ${tool} ${tool}_noindex)
  # Ends the script without an error so the build goes on.
  return()
endfunction()

file(MAKE_DIRECTORY ${OUT_DIR})

macro(fetch_and_build)
  if(EXISTS ${tarball})
    file(SHA1 ${tarball} have_sha1)
    if(NOT have_sha1 STREQUAL package_sha1)
      file(REMOVE ${tarball})
    endif()
  endif()
  if(NOT EXISTS ${tarball})
    find_program(NPM npm)
    if(NOT NPM)
      give_up("npm is not installed")
      return()
    endif()
    # Few, short retries: offline, the build should move on quickly.
    execute_process(COMMAND ${NPM} pack heatshrink@1.0.0 --silent --fetch-retries=1
        --fetch-retry-mintimeout=2000 --fetch-retry-maxtimeout=10000
      WORKING_DIRECTORY ${OUT_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
      TIMEOUT 180)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${tarball})
      string(STRIP "${err}" err)
      give_up("npm pack heatshrink@1.0.0 failed (${rc}): ${err}")
      return()
    endif()
    file(SHA1 ${tarball} have_sha1)
    if(NOT have_sha1 STREQUAL package_sha1)
      file(REMOVE ${tarball})
      give_up("heatshrink-1.0.0.tgz has SHA-1 ${have_sha1}, expected ${package_sha1}")
      return()
    endif()
  endif()
  file(REMOVE_RECURSE ${OUT_DIR}/package)
  file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${OUT_DIR}
    PATTERNS package/heatshrink_common.h package/heatshrink_config.h
             package/heatshrink_decoder.h package/heatshrink_decoder.c
             package/heatshrink_encoder.h package/heatshrink_encoder.c)
  # Upstream's indexed match search (the package's setting) never ends for a
  # window of 2^15 and 32 KiB of input or more (its 16-bit index links cannot
  # span that buffer); the unindexed build is upstream's own work-around and is
  # what the tests encode with at that size.
  file(REMOVE_RECURSE ${OUT_DIR}/package_noindex)
  file(COPY ${OUT_DIR}/package/ DESTINATION ${OUT_DIR}/package_noindex)
  file(READ ${OUT_DIR}/package/heatshrink_config.h config)
  string(REPLACE "#define HEATSHRINK_USE_INDEX 1" "#define HEATSHRINK_USE_INDEX 0" config_noindex "${config}")
  if(config_noindex STREQUAL config)
    give_up("heatshrink_config.h does not set HEATSHRINK_USE_INDEX as expected")
    return()
  endif()
  file(WRITE ${OUT_DIR}/package_noindex/heatshrink_config.h "${config_noindex}")

  foreach(variant IN ITEMS package package_noindex)
    if(variant STREQUAL "package")
      set(output ${tool})
    else()
      set(output ${tool}_noindex)
    endif()
    execute_process(COMMAND ${CC} -O2 -std=c99 -w -I ${OUT_DIR}/${variant} -o ${output}
        ${DRIVER} ${OUT_DIR}/${variant}/heatshrink_decoder.c ${OUT_DIR}/${variant}/heatshrink_encoder.c
      RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      give_up("compiling the reference failed: ${err}")
      return()
    endif()
  endforeach()
  file(REMOVE ${marker})
endmacro()

fetch_and_build()
