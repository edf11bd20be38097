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
exported() { nm -D --defined-only "$1" | awk '{print $NF}' | grep -v '^__odr_asan\.' | sort -u; }

# The platform layer: exactly its functions.
expected=$(printf '%s\n' $platform_names | sort -u)
actual=$(exported "$platform")
if [ "$expected" != "$actual" ]; then
    echo "libzvplatform exports differ from the documented functions:"
    diff <(echo "$expected") <(echo "$actual") || true
    status=1
fi

# The stream library: members of the four classes, their vtables and type
# information, and nothing else.
classes='ZVobject|ZVbufferStream|ZVrdWrBufferStream|ZVfileStream'
unexpected=$(nm -D --defined-only -C "$stream" | cut -d' ' -f3- | grep -v '^__odr_asan\.' |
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
    if nm -D --defined-only "$stream" | awk '{print $NF}' | grep -qx "$name"; then
        echo "libzvstream defines $name itself"
        status=1
    fi
done
if readelf -d "$stream" | grep -q -E 'SYMBOLIC|BIND_NOW.*SYMBOLIC'; then
    echo "libzvstream is linked with -Bsymbolic"
    status=1
fi
exit $status
