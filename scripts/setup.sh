#!/usr/bin/env bash
# Installs the Debian packages the project builds with (only those missing),
# then configures and builds into build/. Safe to run again: it does only what
# is not done yet.
#
#   scripts/setup.sh [BUILD_DIR] [extra cmake -D options...]
set -euo pipefail

cd "$(dirname "$0")/.."

PACKAGES=(
    g++ cmake make pkg-config
    qt6-base-dev
    libcurl4-openssl-dev
    libcpp-httplib-dev libssl-dev
    libsqlite3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    yaz libyaz-dev idzebra-2.0
    libpq-dev postgresql nginx-light
    qt6-translations-l10n
    clang libclang-rt-14-dev
    libmarc-record-perl libmarc-xml-perl libxml2-utils
    desktop-file-utils appstream dpkg-dev
    fonts-arphic-uming
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} > 0)); then
    sudo=()
    if [[ $(id -u) -ne 0 ]]; then
        if ! command -v sudo >/dev/null; then
            echo "setup: missing Debian packages ${missing[*]}; as root run: apt-get update && apt-get install -y ${missing[*]}" >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    echo "setup: installing ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
fi

build_dir=${1:-build}
shift || true

if [[ ! -f "$build_dir/CMakeCache.txt" ]] || (($# > 0)); then
    cmake -S . -B "$build_dir" "$@"
fi
cmake --build "$build_dir" -j"$(nproc)"
