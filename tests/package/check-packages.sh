#!/usr/bin/env bash
# Builds the Debian packages from a copy of the tree, with their tests as a build
# daemon builds them, runs lintian on them (no error and no warning allowed),
# installs them into a private copy of this machine's root,
# builds examples/host there against /usr with find_package and with pkg-config,
# runs it and zvinspect, removes the packages again and checks that they left
# nothing behind.
# The private root is an overlay of / in a mount namespace of its own: the machine's
# /usr and package database are never touched, so concurrent builds cannot see the
# packages. Where no overlay can be mounted, the packages go into the machine itself
# (dpkg -i, then dpkg --purge even on failure); ZV_PACKAGE_ROOT=system asks for that.
# Usage: tests/package/check-packages.sh [work dir]     (default build/package)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
bash scripts/setup.sh build test package
work=$(mkdir -p "${1:-build/package}" && cd "${1:-build/package}" && pwd)
source=$PWD

# The changelog and the CMake project state the same version.
cmake_version=$(sed -n 's/^project(zvstream VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb_version=$(dpkg-parsechangelog -S Version)
if [ "${deb_version%%-*}" != "$cmake_version" ]; then
    echo "debian/changelog is at $deb_version, CMakeLists.txt at $cmake_version"
    exit 1
fi

echo "--- package: build"
rm -rf "$work" && mkdir -p "$work/src"
# The tree as committed plus what is not ignored, without any build directory.
git ls-files -z --cached --others --exclude-standard |
    (while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done) |
    tar --null -T - -cf - | tar -xf - -C "$work/src"
# As a build daemon builds it: with the tests (dh_auto_test runs every CTest test
# of the package's build tree), and the package's own checks (the symbols file).
(cd "$work/src" &&
    DEB_BUILD_OPTIONS="noautodbgsym parallel=$(build_jobs)" \
        dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) ||
    { tail -50 "$work/build.log"; echo "package: dpkg-buildpackage failed"; exit 1; }
changes=$(ls "$work"/zvstream_*.changes)
debs=("$work"/libzvstream1_*.deb "$work"/libzvstream-dev_*.deb "$work"/zvstream-tools_*.deb)
ls "${debs[@]}" >/dev/null

echo "--- package: lintian"
lintian --fail-on error,warning "$changes" ||
    { echo "package: lintian reported errors or warnings"; exit 1; }
echo "lintian: no error, no warning"

# The commands that run inside the root holding the packages.
cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
work=$1
names="libzvstream1 libzvstream-dev zvstream-tools"
debs=("$work"/libzvstream1_*.deb "$work"/libzvstream-dev_*.deb "$work"/zvstream-tools_*.deb)
# What the packages hold that is not on the machine yet: all of it must go again.
new=$(mktemp)
for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done | sed 's|^\./|/|; s|/$||' |
    sort -u | while read -r path; do [ -n "$path" ] && [ ! -e "$path" ] && echo "$path"; done >"$new" || true
cleanup() { dpkg --purge $names >/dev/null 2>&1 || true; }
trap cleanup EXIT
dpkg -i "${debs[@]}" >/dev/null

scratch=$(mktemp -d)
cmake -S "$work/src/examples/host" -B "$scratch/cmake" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
out=$("$scratch/cmake/zvhost")
echo "$out" | grep -q 'deleted' || { echo "find_package host printed: $out"; exit 1; }
echo "find_package host ran: $(echo "$out" | head -1)"
# shellcheck disable=SC2046
c++ -std=c++17 "$work/src/examples/host/main.cpp" -o "$scratch/pc" $(pkg-config --cflags --libs zvstream)
out=$("$scratch/pc")
echo "$out" | grep -q 'deleted' || { echo "pkg-config host printed: $out"; exit 1; }
echo "pkg-config host ran: $(echo "$out" | head -1)"
grep -q '^#define ZVSTREAM_VERSION_STRING "'"$(pkg-config --modversion zvstream)"'"' \
    /usr/include/zvstream/zvversion.h || { echo "zvversion.h and zvstream.pc disagree"; exit 1; }
out=$(zvinspect /usr/bin/zvinspect)
echo "$out" | grep -q 'format: ELF' || { echo "zvinspect printed: $out"; exit 1; }
echo "zvinspect ran: $(echo "$out" | head -1)"
zvinspect --help >/dev/null || { echo "zvinspect --help failed"; exit 1; }
[ -f /usr/share/man/man1/zvinspect.1.gz ] || { echo "zvinspect's manual page is not installed"; exit 1; }
rm -rf "$scratch"

trap - EXIT
dpkg --purge $names >/dev/null
left=$(while read -r path; do [ -e "$path" ] || [ -L "$path" ] && echo "$path"; done <"$new" || true)
rm -f "$new"
if [ -n "$left" ]; then
    echo "the packages left behind:"
    echo "$left"
    exit 1
fi
if dpkg-query -W $names 2>/dev/null; then
    echo "dpkg still knows the packages"
    exit 1
fi
if ldconfig -p | grep -E 'libzv(stream|platform)'; then
    echo "the dynamic linker's cache still lists the libraries"
    exit 1
fi
echo "removed without leftovers"
INSIDE

echo "--- package: install, use, remove"
overlay_run() {
    unshare --mount --fork bash -euo pipefail -c '
        work=$1
        root=$work/root
        mkdir -p "$root"
        mount -t tmpfs tmpfs "$root"
        mkdir -p "$root/upper" "$root/work" "$root/merged"
        mount -t overlay overlay -o "lowerdir=/,upperdir=$root/upper,workdir=$root/work" "$root/merged"
        mount --rbind /dev "$root/merged/dev"
        mount -t proc proc "$root/merged/proc"
        mount -t tmpfs tmpfs "$root/merged/tmp"
        mkdir -p "$root/merged/tmp/zvpackage"
        cp -r "$work"/*.deb "$work/inside.sh" "$root/merged/tmp/zvpackage/"
        mkdir -p "$root/merged/tmp/zvpackage/src/examples"
        cp -r "$work/src/examples/host" "$root/merged/tmp/zvpackage/src/examples/"
        chroot "$root/merged" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp \
            bash /tmp/zvpackage/inside.sh /tmp/zvpackage
        # Whatever the root still holds that it did not before: only the package
        # database, logs and caches may have changed.
        left=$(cd "$root/upper" && find . ! -type d | sed "s|^\.||" |
            grep -v -E "^/(var/lib/dpkg|var/log|var/cache|tmp)/|^/etc/ld\.so\.cache$" || true)
        if [ -n "$left" ]; then
            echo "the private root still holds:"
            echo "$left"
            exit 1
        fi
    ' overlay "$work"
}
if [ "${ZV_PACKAGE_ROOT:-}" != system ] &&
    unshare --mount --fork bash -c "mount -t tmpfs tmpfs '$work/src' && umount '$work/src'" 2>/dev/null; then
    echo "(in a private overlay of /)"
    overlay_run
else
    echo "(no mount namespace here: into this machine, removed after)"
    exec 9>/tmp/zvstream-package-install.lock
    flock 9
    if dpkg-query -W libzvstream1 libzvstream-dev zvstream-tools >/dev/null 2>&1; then
        echo "package: a zvstream package is already installed on this machine"; exit 1
    fi
    bash "$work/inside.sh" "$work"
fi
echo "--- package: passed"
