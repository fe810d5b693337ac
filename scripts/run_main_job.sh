#!/usr/bin/env bash
# The main job: installs what is missing, builds the host tools, makes a sample update
# package (main firmware, the co-processor's two images, compressed resources), puts it
# on a fresh SD card image that holds an earlier update's resources, boots the simulated
# device on it, and checks that the flash, the co-processor and the card hold what the
# package said. Everything lands in out/main-job/. Extra arguments go to corvid-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/sim -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/sim -j "$(nproc)" --target corvid-pack corvid-sim

pack=build/sim/tools/corvid-pack/corvid-pack
sim=build/sim/tools/corvid-sim/corvid-sim
out=out/main-job
rm -rf "$out"
mkdir -p "$out"

step() { printf '\n== %s\n' "$*"; }
fail() { printf '\nMain job FAILED: %s\n' "$*" >&2; exit 1; }

step "Sample parts and the package"
"$pack" --no-progress sample "$out/parts"
"$pack" --no-progress build "$out/package" --name "corvid-sample" \
  --stage "$out/parts/updater.bin" \
  --firmware "$out/parts/firmware.bin" --load-address 0x08000000 \
  --radio-image "$out/parts/network.rps" --application-image "$out/parts/application.rps" \
  --resources "$out/parts/resources" --compress --window 11 --lookahead 5
"$pack" --no-progress check "$out/package/update.json"

step "A fresh card holding an earlier update, then the package"
"$pack" --no-progress card new "$out/card.img" --size 512
"$pack" --no-progress card put "$out/card.img" "$out/parts/old-card/Manifest" /ext/Manifest
"$pack" --no-progress card put "$out/card.img" "$out/parts/old-card/legacy" /ext/legacy
"$pack" --no-progress card put "$out/card.img" "$out/parts/old-card/userdata" /ext/userdata
"$pack" --no-progress card put-package "$out/card.img" "$out/package"
"$pack" --no-progress card ls "$out/card.img" /ext

step "The simulated device installs it"
status=0
"$sim" --card "$out/card.img" --flash "$out/flash.bin" --coproc-dir "$out/coproc" \
  --screens "$out/screens" --usb pd "$@" || status=$?
[ "$status" -eq 0 ] || fail "corvid-sim ended with exit status $status (0: restart after a successful update)"

step "What the device holds now"
firmware_size=$(stat -c %s "$out/parts/firmware.bin")
cmp -n "$firmware_size" "$out/parts/firmware.bin" "$out/flash.bin" || fail "the flash does not hold the firmware"
echo "flash: the firmware's $firmware_size bytes at 0x08000000"
cmp "$out/parts/network.rps" "$out/coproc/network.rps" || fail "the co-processor's network image differs"
cmp "$out/parts/application.rps" "$out/coproc/application.rps" || fail "the co-processor's application image differs"
echo "co-processor: both images installed"
"$pack" --no-progress card get "$out/card.img" /ext "$out/card-after" >/dev/null
diff -r "$out/parts/resources" "$out/card-after" -x Manifest -x update -x userdata -x apps_data -x .sys_update.txt \
  || fail "the card's resources differ from the package's"
[ ! -e "$out/card-after/legacy" ] || fail "the earlier update's resources are still on the card"
cmp "$out/parts/old-card/userdata/settings.txt" "$out/card-after/userdata/settings.txt" \
  || fail "the user's own file was lost"
grep -q '^F:' "$out/card-after/Manifest" || fail "the card has no new resource manifest"
echo "card: the new resources and their manifest; the earlier ones gone; the user's file kept"
for screen in front back; do
  [ -s "$out/screens/$screen.png" ] || fail "no final $screen screen"
done
echo "screens: $(ls "$out/screens" | wc -l) PNG files in $out/screens, the last ones front.png and back.png"

printf '\nMain job OK: the device installed the sample package and asked to restart.\n'
