#!/usr/bin/env bash
# Runs every test: installs what is missing, checks the code format, builds the host (simulator) tree and
# the chip tree, then runs the whole CTest suite; then builds the host tree as
# Release, and runs the whole suite again under the sanitizers together with the
# fuzz smoke runs (blocks at the end). Exit status is the first
# failing step's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

# The code style is checked first: it takes seconds and fails before any build.
bash scripts/check_format.sh

cmake -S . -B build/sim -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/sim -j "$jobs"

# The chip build compiles the same system code for the Cortex-M33 so that
# host-only assumptions fail here, not on the bench.
cmake -S . -B build/n70 -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake
cmake --build build/n70 -j "$jobs"

# --- chip tree: images that run the chip's kernel port, reset path and fault
# handlers on QEMU's Cortex-M33 board (targets/an505) ---
chip_status=0
(cd build/n70 && ctest --output-on-failure -j "$jobs" --timeout 600) || chip_status=$?
# --- end of the chip tree's tests ---

cd build/sim
ctest --output-on-failure -j "$jobs" --timeout 600

# ---- Release build -------------------------------------------------------------
# At -O3 GCC reports what the other build types do not show; every standard build
# type must build (the tests run in the RelWithDebInfo tree above).
cd ../..
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"

# ---- Sanitizers and fuzzing (docs/fuzzing.md) ---------------------------------
# One clang tree with ASan and UBSan: the whole test suite runs under the
# sanitizers, and each libFuzzer target runs for a few seconds from its seeds
# and saved inputs.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVID_SANITIZE=ON -DCORVID_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build/fuzz -j "$jobs"
(cd build/fuzz && ctest --output-on-failure -j "$jobs" --timeout 600)

exit $chip_status
