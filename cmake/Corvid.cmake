# Shared build settings and helpers for every module.

if(CORVID_TARGET STREQUAL "sim")
  set(CORVID_HOST ON)
elseif(CORVID_TARGET STREQUAL "n70")
  set(CORVID_HOST OFF)
else()
  message(FATAL_ERROR "CORVID_TARGET must be sim or n70, not '${CORVID_TARGET}'")
endif()

# CORVID_SANITIZE: the host tree built with AddressSanitizer and
# UndefinedBehaviorSanitizer, every test included (docs/fuzzing.md). Any report
# ends the process, so a test that trips one fails. The simulator's allocator
# routing and stack switch know about the sanitizers (CORVID_SANITIZE in code).
option(CORVID_SANITIZE "host tree with ASan and UBSan" OFF)
if(CORVID_SANITIZE)
  if(NOT CORVID_HOST)
    message(FATAL_ERROR "CORVID_SANITIZE is for the host tree (CORVID_TARGET=sim)")
  endif()
  # vptr needs RTTI, which system code has not.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
  add_compile_definitions(CORVID_SANITIZE=1)
endif()

# CORVID_FUZZ: a clang tree for the libFuzzer targets of tests/fuzz, with the
# sanitizers; everything is built with coverage for the fuzzer. The whole test
# suite builds and runs there too (the coverage hooks are inert without
# libFuzzer), so one tree is both the sanitizer suite and the fuzzing tree;
# the target corvid_fuzz_targets builds the fuzz targets alone.
option(CORVID_FUZZ "host tree for the libFuzzer targets (clang, with CORVID_SANITIZE)" OFF)
if(CORVID_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CORVID_SANITIZE)
    message(FATAL_ERROR "CORVID_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++) and CORVID_SANITIZE=ON")
  endif()
  # The device heap aligns blocks to 8 like the chip's; clang would otherwise
  # take every operator new to return 16-byte aligned memory.
  add_compile_options(-fsanitize=fuzzer-no-link -fnew-alignment=8)
endif()

# Flags for system code (everything that also runs on the chip).
set(CORVID_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
set(CORVID_SYSTEM_CXX_FLAGS -fno-exceptions -fno-rtti)

# corvid_system_library(NAME [SOURCES...] [PUBLIC_INCLUDE dirs] [LINKS libs])
# A library of system code: no exceptions, no RTTI, warnings are errors.
function(corvid_system_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_INCLUDE;LINKS;PRIVATE_LINKS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
    target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
    target_compile_options(${name} PRIVATE ${CORVID_WARNINGS}
      $<$<COMPILE_LANGUAGE:CXX>:${CORVID_SYSTEM_CXX_FLAGS}>)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ARG_PUBLIC_INCLUDE})
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
  endif()
endfunction()

# corvid_host_library(NAME SOURCES... [PUBLIC_INCLUDE dirs] [LINKS libs])
# Host-only code (models, tools, test support): plain modern C++.
function(corvid_host_library name)
  if(NOT CORVID_HOST)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_INCLUDE;LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  target_compile_options(${name} PRIVATE ${CORVID_WARNINGS})
endfunction()

# corvid_test(NAME SOURCES... [LINKS libs]): a GoogleTest executable registered with CTest.
function(corvid_test name)
  if(NOT CORVID_HOST)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_options(${name} PRIVATE ${CORVID_WARNINGS})
  # Under the sanitizers the simulated board runs many times slower: a fault case that
  # polls a dead card for its 5 s limit needs minutes of CPU there.
  set(timeout 300)
  if(CORVID_SANITIZE)
    set(timeout 900)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
endfunction()

# corvid_image_size_report(TARGET [BUDGET bytes] [HEAP bytes]): after every link of a
# chip image, print its code, data and zero-initialised bytes (against BUDGET) and the
# heap the linker left (against HEAP, what the system needs).
function(corvid_image_size_report target)
  cmake_parse_arguments(ARG "" "BUDGET;HEAP" "" ${ARGN})
  find_program(CORVID_NM arm-none-eabi-nm REQUIRED)
  find_program(CORVID_SIZE arm-none-eabi-size REQUIRED)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DIMAGE=$<TARGET_FILE:${target}> -DNM=${CORVID_NM} -DSIZE=${CORVID_SIZE}
            -DBUDGET=${ARG_BUDGET} -DHEAP=${ARG_HEAP} -P ${PROJECT_SOURCE_DIR}/cmake/image_size_report.cmake
    VERBATIM)
endfunction()

# corvid_bench(NAME SOURCES... [LINKS libs]): a benchmark executable (host only). It prints
# its figures beside their reference when run by hand; it is not a test.
function(corvid_bench name)
  if(NOT CORVID_HOST)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  target_compile_options(${name} PRIVATE ${CORVID_WARNINGS})
endfunction()
