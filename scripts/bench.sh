#!/usr/bin/env bash
# Runs the performance benchmarks and rewrites the README's performance section
# (between the "performance:begin" and "performance:end" markers) with their
# figures beside their references. Usage: scripts/bench.sh [build dir]
# (default build/bench, an optimised build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target corvid_sim_bench heatshrink_bench storage_bench toolbox_tar_bench >/dev/null

sim=$("$build/tools/corvid-sim/corvid_sim_bench")
heatshrink=$("$build/lib/heatshrink/heatshrink_bench")
storage=$("$build/applications/services/storage/storage_bench")
tar=$("$build/lib/toolbox/tar/toolbox_tar_bench")

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
section=$(mktemp)
{
  echo "<!-- performance:begin (written by scripts/bench.sh; do not edit by hand) -->"
  echo "Measured by \`scripts/bench.sh\` on $(date -u +%Y-%m-%d), $(nproc) CPUs (${cpu:-unknown CPU}), RelWithDebInfo build."
  echo
  echo "| what | figure | reference |"
  echo "|---|---|---|"
  # The first section of its output is the default run (the simulator's own drivers).
  echo "$sim" | sed -n '1,/^$/s/^simulated \/ CPU: *\([0-9.]*\) x.*/| `corvid-sim`, the sample update with screens saved: simulated time \/ CPU time | \1 x | at least 30 x |/p'
  echo "$heatshrink" | sed -n 's/^  encode \(W[0-9]* L[0-9]*\):.*ours\/upstream \([0-9.]*\)x/| heatshrink encode \1, 4 MiB of text: our throughput \/ upstream 0.4'"'"'s | \2 x | at least 1.0 x |/p'
  echo "$storage" | sed -n 's/^ *\([0-9]*\) ms device (reference: at most 3000 ms)/| storage API, 1,000 small files created in one folder: simulated device time | \1 ms | at most 3000 ms |/p'
  # Before the folder cache the plain 1,000-file archive took 4740 ms; the goal is 5x faster.
  echo "$tar" | sed -n 's/^plain, 1000 files.*device (\([0-9]*\) ms)/| resources archive of 1,000 files of 2 KiB (10 folders) unpacked: simulated device time | \1 ms | at most 948 ms (5 x faster than 4740 ms) |/p'
  echo
  echo "<!-- performance:end -->"
} > "$section"

python3 - "$section" <<'PY'
import re, sys
section = open(sys.argv[1]).read().rstrip("\n")
readme = open("README.md").read()
pattern = re.compile(r"<!-- performance:begin.*?<!-- performance:end -->", re.S)
if not pattern.search(readme):
    sys.exit("README.md has no performance markers")
open("README.md", "w").write(pattern.sub(lambda _: section, readme, count=1))
PY
rm -f "$section"
echo "$sim"; echo "$heatshrink"; echo "$storage"; echo "$tar"
