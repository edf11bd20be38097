# shellcheck shell=bash
# Shared helpers of the project's scripts (sourced, not run). Which packages a
# command needs is said once, in scripts/setup.sh.

# Installs the Debian packages given that are not installed yet. Never removes a
# package: an install that would need to (a conflict) fails instead, and the
# caller reports what it cannot do. Waits for another install's lock. Fails when a
# package cannot be installed.
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    apt_update_once
    DEBIAN_FRONTEND=noninteractive $(as_root) apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
        --no-install-recommends --no-remove "${missing[@]}" >/dev/null
}

# The package lists, read at most once per run of a command, the commands it
# starts included (they share ZV_RUN_ID).
export ZV_RUN_ID=${ZV_RUN_ID:-$$.$(date +%s)}
apt_update_once() {
    local stamp=build/.apt-updated
    [ "$(cat "$stamp" 2>/dev/null)" = "$ZV_RUN_ID" ] && return 0
    $(as_root) apt-get -o DPkg::Lock::Timeout=900 update -qq
    mkdir -p build
    echo "$ZV_RUN_ID" >"$stamp"
}

# "sudo" unless this shell already runs as root.
as_root() { [ "$(id -u)" -eq 0 ] || echo sudo; }

# Number of parallel jobs for builds and tests.
build_jobs() { nproc 2>/dev/null || echo 2; }

# The cross targets that scripts/test.sh runs under qemu-user. Prints, for a target
# name, its GNU triplet, its Debian architecture and its qemu-user program.
cross_target() {
    case $1 in
    armhf) echo "arm-linux-gnueabihf armhf qemu-arm" ;;
    aarch64) echo "aarch64-linux-gnu arm64 qemu-aarch64" ;;
    powerpc) echo "powerpc-linux-gnu powerpc qemu-ppc" ;;
    s390x) echo "s390x-linux-gnu s390x qemu-s390x" ;;
    *) return 1 ;;
    esac
}

# Where scripts/setup.sh unpacks a target's cross compiler.
cross_compiler() {
    local triplet
    read -r triplet _ _ < <(cross_target "$1")
    echo "$PWD/build/cross/$1/toolchain/usr/bin/$triplet-g++-12"
}
