#!/usr/bin/env bash
# Fails when a shared object exports a name that is not part of the documented
# interface. Usage: check-exports.sh <libzvplatform.so> <libzvstream.so>
# NM names the nm that reads the target's objects (default: nm).
set -euo pipefail
nm() { command "${NM:-nm}" "$@"; }
platform=$1
stream=$2

platform_names="ZVMalloc ZVFree ZVMemset ZVMemcpy ZVCreateCriticalSection
ZVDeleteCriticalSection ZVEnterCriticalSection ZVLeaveCriticalSection ZVOpenFile
ZVOpenFileCookie ZVCloseFile ZVReadFile ZVSeekFile ZVSizeOfFile ZVSizeOfOpenFile
ZVGetCurrentPositionOfFile ZVEndOfFile ZVLockFile ZVUnLockFile"

status=0
# Sanitizer builds add their own markers (__odr_asan.<name>); they are not ours.
# Each name carries its version node (name@@NODE); the node itself is listed as an
# absolute symbol and is left out.
exported() {
    nm -D --defined-only "$1" | awk '$2 != "A" {print $NF}' | sed 's/@.*//' |
        grep -v '^__odr_asan\.' | sort -u
}
# Every exported name of a library is in one of its version nodes (an
# extended regular expression: NODE or (NODE1|NODE2)).
check_versions() {
    local library=$1 node=$2 unversioned
    unversioned=$(nm -D --defined-only "$library" | awk '$2 != "A" {print $NF}' |
        grep -v '^__odr_asan\.' | grep -v -E "@@${node}\$" || true)
    if [ -n "$unversioned" ]; then
        echo "$(basename "$library") exports names outside the version nodes $node:"
        echo "$unversioned"
        status=1
    fi
}

# The platform layer: exactly its functions.
expected=$(printf '%s\n' $platform_names | sort -u)
actual=$(exported "$platform")
if [ "$expected" != "$actual" ]; then
    echo "libzvplatform exports differ from the documented functions:"
    diff <(echo "$expected") <(echo "$actual") || true
    status=1
fi

check_versions "$platform" ZVPLATFORM_1.0
check_versions "$stream" '(ZVSTREAM_1.0|ZVSTREAM_1.1)'
# The names added in 1.1 are in its node, not in the pattern of 1.0.
added=$(nm -D --defined-only -C "$stream" |
    grep -E 'ZVfileStream::(GetSize|ReadUpTo|Peek|Skip|ReadOffset64)\(' | grep -v '@@ZVSTREAM_1.1$' || true)
if [ -n "$added" ]; then
    echo "libzvstream exports names of 1.1 outside its node ZVSTREAM_1.1:"
    echo "$added"
    status=1
fi

# The stream library: members of the four classes, their vtables and type
# information, and nothing else.
classes='ZVobject|ZVbufferStream|ZVrdWrBufferStream|ZVfileStream'
unexpected=$(nm -D --defined-only -C "$stream" | awk '$2 != "A"' | cut -d' ' -f3- | sed 's/@@.*//' |
    grep -v '^__odr_asan\.' |
    grep -v -E "^((${classes})::|(vtable|typeinfo|typeinfo name) for (${classes})$)" || true)
if [ -n "$unexpected" ]; then
    echo "libzvstream exports undocumented names:"
    echo "$unexpected"
    status=1
fi
missing=$(nm -D --defined-only -C "$stream" | grep -c 'ZVobject::Release()' || true)
if [ "$missing" = 0 ]; then
    echo "libzvstream does not export ZVobject::Release()"
    status=1
fi
# Platform functions must be imported, not bound inside the library.
for name in $platform_names; do
    if exported "$stream" | grep -qx "$name"; then
        echo "libzvstream defines $name itself"
        status=1
    fi
done
if readelf -d "$stream" | grep -q -E 'SYMBOLIC|BIND_NOW.*SYMBOLIC'; then
    echo "libzvstream is linked with -Bsymbolic"
    status=1
fi
exit $status
