#!/usr/bin/env bash
# The main job: builds the simulator and boots the simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/sim -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/sim -j "$(nproc)" --target corvid-sim
mkdir -p out
./build/sim/tools/corvid-sim/corvid-sim --time-limit 5 "$@"
