#!/usr/bin/env bash
# Makes the fuzz targets' seed inputs with the independent tools: GNU tar,
# mkfs.exfat, mkfs.fat and mtools, fwupdtool and the reference heatshrink coder.
#   make_seeds.sh OUT_DIR HEATSHRINK_REF CARD_SEED
# Every target gets OUT_DIR/<target>/. A tool that is missing leaves its seeds out.
set -euo pipefail
out=$1
heatshrink_ref=$2
card_seed=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"/{kermit_fuzz,sl_updater_fuzz,heatshrink_fuzz,microtar_fuzz,tar_extract_fuzz,dfu_fuzz,update_config_fuzz,resource_manifest_fuzz,json_config_fuzz,fatfs_fuzz}

# A small tree with the shapes the resources use.
tree=$work/tree
mkdir -p "$tree/res/icons/deep" "$tree/empty dir"
printf 'hello\n' > "$tree/res/a.txt"
head -c 3000 /dev/zero | tr '\0' 'x' > "$tree/res/icons/x.bin"
printf '%s' "$(seq 1 400)" > "$tree/res/icons/deep/numbers.txt"
: > "$tree/res/empty.txt"
long=$(printf 'n%.0s' $(seq 1 90))
printf 'long\n' > "$tree/res/$long.txt"

# GNU tar: the formats it writes.
for format in ustar gnu pax; do
  tar --format=$format -C "$tree" -cf "$work/$format.tar" res "empty dir" 2>/dev/null || continue
  cp "$work/$format.tar" "$out/microtar_fuzz/$format.tar"
  cp "$work/$format.tar" "$out/tar_extract_fuzz/$format.tar"
done
tar --format=ustar -C "$tree" -cf "$out/microtar_fuzz/one.tar" res/a.txt
cp "$out/microtar_fuzz/one.tar" "$out/tar_extract_fuzz/one.tar"

# The reference heatshrink coder: "HSDS", version 1, window, lookahead, the stream.
if [ -x "$heatshrink_ref" ]; then
  for wl in "8 4" "10 5" "13 6"; do
    set -- $wl
    for input in "$work/ustar.tar" "$tree/res/icons/deep/numbers.txt"; do
      [ -f "$input" ] || continue
      name=$(basename "$input").w$1l$2
      "$heatshrink_ref" -e -w "$1" -l "$2" "$input" "$work/$name.hs"
      { printf 'HSDS\001'; printf "\\$(printf '%03o' "$1")\\$(printf '%03o' "$2")"; cat "$work/$name.hs"; } \
        > "$out/heatshrink_fuzz/$name"
      case "$input" in *.tar) cp "$out/heatshrink_fuzz/$name" "$out/tar_extract_fuzz/$name" ;; esac
    done
  done
fi

# fwupdtool: a DfuSe file with two elements in one target.
if command -v fwupdtool > /dev/null; then
  first=$(printf 'firmware %.0s' $(seq 1 300) | base64 -w0)
  second=$(printf 'second' | base64 -w0)
  cat > "$work/fw.builder.xml" <<XML
<firmware gtype="FuDfuseFirmware">
  <vendor>0x0483</vendor>
  <product>0xDF11</product>
  <release>0xFFFF</release>
  <firmware>
    <id>Internal Flash</id>
    <chunks>
      <chunk><addr>0x8000000</addr><data>$first</data></chunk>
      <chunk><addr>0x8004000</addr><data>$second</data></chunk>
    </chunks>
  </firmware>
</firmware>
XML
  fwupdtool firmware-build "$work/fw.builder.xml" "$out/dfu_fuzz/two_elements.dfu" > /dev/null 2>&1 || true
fi

# Manifests and settings: the documented shapes.
cat > "$out/update_config_fuzz/package.json" <<'JSON'
{"version": 1, "target": 20, "updater_stage": "stage.bin", "updater_stage_crc32": 2576429418,
 "firmware_dfu": "firmware.dfu", "radio_address": 134217728, "resources": "resources.tar",
 "splash_file": "splash.bin", "coprocessor": ["a.rps", "b.rps"]}
JSON
printf '/ext/update/update.json\n--pointer--\n{"version": 1, "target": 20}' > "$out/update_config_fuzz/with_pointer"
printf '{"version": 1, "nested": [[[[{"a": "b"}]]]], "target": 20, "updater_stage": "../x"}' \
  > "$out/update_config_fuzz/nested.json"
printf 'V:0\nT:1700000000\nD:res\nD:res/icons\nF:00112233445566778899aabbccddeeff:6:res/a.txt\nF:ffeeddccbbaa99887766554433221100:3000:res/icons/x.bin\n' \
  > "$out/resource_manifest_fuzz/Manifest"
printf '  V:0\r\n\tF:00112233445566778899aabbccddeeff:12:dir/a.txt \r\nD:dir\r\n\r\n' \
  > "$out/resource_manifest_fuzz/crlf"
printf '{"brightness": 40, "volume": 3}' > "$out/json_config_fuzz/settings.json"
printf '{"brightness": [1, {"x": null}], "fuzz_key": "text", "deep": {"a": {"b": true}}}' \
  > "$out/json_config_fuzz/shapes.json"

# Cards: mkfs.exfat, mkfs.fat (FAT12, FAT16, FAT32) with files copied in by mtools.
if command -v mkfs.exfat > /dev/null; then
  truncate -s 4M "$work/exfat.img"
  mkfs.exfat -L "Corvid SD" "$work/exfat.img" > /dev/null 2>&1 && "$card_seed" "$work/exfat.img" "$out/fatfs_fuzz/exfat"
fi
if command -v mkfs.fat > /dev/null && command -v mcopy > /dev/null; then
  for spec in "12 1M" "16 16M" "32 40M"; do
    set -- $spec
    img=$work/fat$1.img
    truncate -s "$2" "$img"
    mkfs.fat -F "$1" -n CORVID "$img" > /dev/null 2>&1 || continue
    MTOOLS_SKIP_CHECK=1 mcopy -s -i "$img" "$tree/res" ::/ 2>/dev/null || true
    "$card_seed" "$img" "$out/fatfs_fuzz/fat$1"
  done
fi

# Dialogues: a sender answered faithfully (kermit), a loader that answers each
# turn with its menu and prompts (the boot loader's own texts are not needed:
# the fuzzer finds its way from here).
printf '\x05\x50\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00' > "$out/kermit_fuzz/faithful"
printf '\x03\x02\x20\x02\x01\x02\x01\x02\x01\x00' > "$out/kermit_fuzz/damaged"
printf '\x00\x0dU\r\n>\r\n\x01>\x01>\x01C\x01>' > "$out/sl_updater_fuzz/prompts"
