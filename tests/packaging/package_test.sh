#!/usr/bin/env bash
# Builds the Debian package from this build folder and checks it the way a
# user's machine meets it: unpacked into a scratch root, the three programs
# start from there, the desktop entry, metainfo and systemd unit are valid and
# lintian finds no error.
#
#   package_test.sh BUILD_DIR INSTALL_PREFIX VERSION
set -euo pipefail

build_dir=$1
prefix=$2
version=$3

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; failed=1; }
failed=0

# /etc/verode and /lib/systemd/system only come out right for the system prefix.
[[ $prefix == /usr ]] || skip "the package is built from a build configured with -DCMAKE_INSTALL_PREFIX=/usr"
for tool in cpack dpkg-deb dpkg-shlibdeps readelf desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== building the package"
cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log"
    echo "FAIL: cpack did not build the package" >&2
    exit 1
}
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL: expected one .deb, got ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
echo "built $(basename "$deb")"

echo "== control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == verode ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', not $version"
for name in Maintainer Section Priority Architecture Description; do
    [[ -n $(field "$name") ]] || fail "no $name field"
done
depends=$(field Depends)
echo "Depends: $depends"
# The libraries must come from the programs, the rest from the package's list.
for needed in libqt6widgets6 libcurl4 libsqlite3-0 libc6 qt6-qpa-plugins fonts-arphic-uming; do
    grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$scratch/control"

echo "== files"
expected=(
    usr/bin/verode usr/bin/verode-batch usr/bin/verode-service
    usr/share/applications/org.verode.VeRode.desktop
    usr/share/metainfo/org.verode.VeRode.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/verode.svg
    usr/share/man/man1/verode.1.gz usr/share/man/man1/verode-batch.1.gz
    usr/share/man/man8/verode-service.8.gz
    usr/share/doc/verode/copyright usr/share/doc/verode/changelog.gz
    lib/systemd/system/verode-service.service
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/verode.png")
done
for file in "${expected[@]}"; do
    [[ -f $root/$file ]] || fail "the package has no /$file"
done
for page in "$root"/usr/share/man/man*/*.gz "$root/usr/share/doc/verode/changelog.gz"; do
    gzip -t "$page" 2>/dev/null || fail "$page is not gzip data"
done
# The example settings become the one file an administrator edits.
if [[ -f $root/usr/share/doc/verode/examples/verode.conf.example ]]; then
    [[ -f $root/etc/verode/verode.conf ]] || fail "no /etc/verode/verode.conf"
    grep -qx /etc/verode/verode.conf "$scratch/control/conffiles" 2>/dev/null ||
        fail "/etc/verode/verode.conf is not a conffile"
fi

echo "== programs"
for program in verode verode-batch verode-service; do
    binary=$root/usr/bin/$program
    [[ -x $binary ]] || continue
    if readelf -d "$binary" | grep -Eq '\((RPATH|RUNPATH)\)'; then
        fail "$program carries an RPATH"
    fi
    if readelf -S "$binary" | grep -q '\.symtab'; then
        fail "$program is not stripped"
    fi
    out=$(QT_QPA_PLATFORM=offscreen "$binary" --version 2>&1) || fail "$program --version failed: $out"
    [[ $out == "$program $version" ]] || fail "$program --version says '$out'"
done

# The window has to come up and stay up; a missing library or plugin ends it
# at once. Its own settings must not leak in from the machine's user.
home=$scratch/home
mkdir -p "$home"
status=0
HOME=$home XDG_CONFIG_HOME=$home/.config QT_QPA_PLATFORM=offscreen \
    timeout 3 "$root/usr/bin/verode" >"$scratch/window.log" 2>&1 || status=$?
if [[ $status -ne 124 ]]; then
    cat "$scratch/window.log" >&2
    fail "the window ended by itself with status $status instead of staying open"
fi

echo "== desktop entry, metainfo, unit"
desktop-file-validate "$root/usr/share/applications/org.verode.VeRode.desktop" ||
    fail "desktop-file-validate refused the desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.verode.VeRode.metainfo.xml" ||
    fail "appstreamcli refused the metainfo"
unit=$root/lib/systemd/system/verode-service.service
for line in "User=verode" "DynamicUser=yes" "StateDirectory=verode" "ProtectSystem=strict" \
    "ExecStart=/usr/bin/verode-service serve --db /var/lib/verode/verode.db"; do
    grep -qx "$line" "$unit" || fail "the unit lacks '$line'"
done
if command -v systemd-analyze >/dev/null; then
    # Verified on this machine, with the commands pointing into the scratch root.
    sed "s|=/usr/bin/|=$root/usr/bin/|" "$unit" >"$scratch/verode-service.service"
    systemd-analyze verify --man=no "$scratch/verode-service.service" ||
        fail "systemd-analyze refused the unit"
fi

if command -v lintian >/dev/null; then
    echo "== lintian"
    lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian found errors"
fi

exit "$failed"
