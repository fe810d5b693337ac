#!/usr/bin/env bash
# Fetches cJSON's Debian source package, the same version as the host's libcjson-dev,
# for the chip build (which compiles cJSON.c with the project's flags). The package
# comes through apt's source index, with a private sources list, package lists and
# cache under build/deps/apt (passed with -o options), so the machine's own apt
# configuration and state are not touched. The upstream tarball is pinned by SHA-256;
# Debian's patches (security fixes) are applied by dpkg-source. Nothing is committed.
set -euo pipefail
cd "$(dirname "$0")/.."

# Upstream version -> SHA-256 of Debian's .orig tarball.
declare -A orig_sha256=(
  [1.7.15]=5308fd4bd90cef7aa060558514de6a1a4a0819974a26e6ed13973c5f624c24b2
)

version=$(dpkg-query -W -f='${Version}' libcjson-dev)
upstream=${version%%-*}
upstream=${upstream#*:}
deps=$PWD/build/deps
target=$deps/cjson
if [ -f "$target/.debian-version" ] && [ "$(cat "$target/.debian-version")" = "$version" ]; then
  exit 0
fi
pin=${orig_sha256[$upstream]:-}
if [ -z "$pin" ]; then
  echo "fetch_cjson_source: no SHA-256 pinned for cJSON $upstream (host libcjson-dev $version)" >&2
  exit 1
fi

. /etc/os-release
suite=$VERSION_CODENAME
apt_dir=$deps/apt
rm -rf "$apt_dir"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" "$apt_dir/download"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat > "$apt_dir/sources.list" <<SOURCES
deb-src [signed-by=$keyring] http://deb.debian.org/debian $suite main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $suite-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $suite-security main
SOURCES
apt_options=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
  -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root"
)
apt-get -qq "${apt_options[@]}" update
(cd "$apt_dir/download" && apt-get -qq "${apt_options[@]}" source --download-only "cjson=$version")

orig=$(ls "$apt_dir"/download/cjson_"$upstream".orig.tar.*)
echo "$pin  $orig" | sha256sum --check --quiet
rm -rf "$target"
dpkg-source --no-check -x "$apt_dir"/download/cjson_*.dsc "$target" >/dev/null
echo "$version" > "$target/.debian-version"
rm -rf "$apt_dir"
echo "cJSON $version source in $target"
