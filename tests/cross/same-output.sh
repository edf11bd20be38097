#!/usr/bin/env bash
# Checks that zvinspect built for another target prints exactly what the build for
# this machine prints: standard output as text and as JSON, standard error and the
# exit status, on the same files: the zvinspect fuzz seeds (every format it reads,
# well-formed and malformed), ELF files of both classes and byte orders (this
# machine's, the cross packages' libraries, the two zvinspect builds themselves),
# PNG and Standard MIDI files written here, and FLAC, WebAssembly and MP4 files
# made by flac, wat2wasm and ffmpeg when they are installed.
# Usage: same-output.sh NATIVE_ZVINSPECT TARGET_ZVINSPECT [EMULATOR ARGUMENT...]
# The files are copied to a temporary folder first: an emulator given a sysroot
# would open the sysroot's copy of a path that also exists there.
set -euo pipefail
cd "$(dirname "$0")/../.."
native=$1
target=$2
shift 2
emulator=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=$work/files
mkdir -p "$files"

# ELF files: from each folder, up to N regular ELF files spread evenly over the
# sorted list of them (objects, shared libraries and executables alike).
python3 - "$files" <<'PY'
import os, shutil, sys
out = sys.argv[1]
samples = [(["/usr/bin"], 8), (["/usr/lib32", "/usr/libx32"], 6)] + [
    ([f"/usr/{triplet}/lib"], 6)
    for triplet in ("arm-linux-gnueabihf", "aarch64-linux-gnu", "powerpc-linux-gnu", "s390x-linux-gnu")]
for folders, count in samples:
    found = []
    for folder in folders:
        for root, dirs, names in os.walk(folder):
            dirs.sort()
            for name in sorted(names):
                path = os.path.join(root, name)
                try:
                    if os.path.islink(path) or not os.path.isfile(path) or os.path.getsize(path) > 8 << 20:
                        continue
                    with open(path, "rb") as handle:
                        if handle.read(4) == b"\x7fELF":
                            found.append(path)
                except OSError:
                    pass
    step = max(1, len(found) / count) if found else 1
    for i in range(min(count, len(found))):
        path = found[int(i * step)]
        shutil.copyfile(path, os.path.join(out, "elf" + path.replace("/", "_")))
PY
cp "$native" "$files/elf-native-zvinspect"
cp "$target" "$files/elf-target-zvinspect"
cp fuzz/corpus/zvinspect_fuzz/* "$files/"

# FLAC and WebAssembly files from the reference tools, when they are here.
if command -v flac >/dev/null; then
    python3 - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(2); out.setsampwidth(2); out.setframerate(44100)
    out.writeframes(b"".join(struct.pack("<hh", int(9000 * math.sin(i / 7)), int(5000 * math.sin(i / 3)))
                             for i in range(44100)))
PY
    flac -s -f --seekpoint=10x -T ARTIST=zvstream -T TITLE=tone -o "$files/tone.flac" "$work/tone.wav"
fi
if command -v wat2wasm >/dev/null; then
    cat >"$work/module.wat" <<'WAT'
(module
  (type (func (param i32 i32) (result i32)))
  (import "env" "log" (func $log (param i32)))
  (memory (export "memory") 1)
  (global $g (mut i32) (i32.const 7))
  (func $add (export "add") (type 0) (i32.add (local.get 0) (local.get 1)))
  (func $start (call $log (global.get $g)))
  (start $start)
  (data (i32.const 16) "zvstream"))
WAT
    wat2wasm --debug-names "$work/module.wat" -o "$files/module.wasm"
fi

# PNG and Standard MIDI files written here: several chunk kinds, several tracks.
python3 - "$files" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\0" + bytes((x * 16 + y) & 255 for x in range(16 * 3)) for y in range(8))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 8, 8, 2, 0, 0, 0))
       + chunk(b"tEXt", b"Comment\0zvstream") + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
open(f"{out}/image.png", "wb").write(png)
def track(events):
    return b"MTrk" + struct.pack(">I", len(events)) + events
tempo = b"\x00\xff\x51\x03\x07\xa1\x20" + b"\x00\xff\x2f\x00"
notes = (b"\x00\x90\x3c\x40" b"\x60\x3e\x40" b"\x81\x40\x3c\x00" b"\x00\x3e\x00"
         b"\x00\xc0\x05" b"\x00\xff\x03\x04tune" b"\x00\xff\x2f\x00")
midi = b"MThd" + struct.pack(">IHHH", 6, 1, 2, 96) + track(tempo) + track(notes)
open(f"{out}/tune.mid", "wb").write(midi)
PY
if command -v ffmpeg >/dev/null; then
    ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10 -t 0.3 -c:v libx264 \
        -pix_fmt yuv420p "$files/clip.mp4" || rm -f "$files/clip.mp4"
fi

list=()
while IFS= read -r path; do list+=("$path"); done < <(find "$files" -type f | LC_ALL=C sort)

status=0
for mode in text json; do
    option=()
    [ "$mode" = json ] && option=(--json)
    set +e
    "$native" "${option[@]}" "${list[@]}" >"$work/native.$mode" 2>"$work/native.$mode.err"
    native_status=$?
    "${emulator[@]}" "$target" "${option[@]}" "${list[@]}" >"$work/target.$mode" 2>"$work/target.$mode.err"
    target_status=$?
    set -e
    if [ "$native_status" != "$target_status" ]; then
        echo "$mode: exit status $target_status, the x86-64 build's $native_status"
        status=1
    fi
    for stream in "" .err; do
        if ! cmp -s "$work/native.$mode$stream" "$work/target.$mode$stream"; then
            what=output
            [ -n "$stream" ] && what=error
            echo "$mode: standard $what differs from the x86-64 build's:"
            diff <(tr ',' '\n' <"$work/native.$mode$stream") <(tr ',' '\n' <"$work/target.$mode$stream") |
                head -20 || true
            status=1
        fi
    done
done
declare -A formats=()
for path in "${list[@]}"; do
    magic=$(head -c 8 "$path" | od -An -tx1 | tr -d ' \n')
    case $magic in
    7f454c46*) format=ELF ;;
    664c6143*) format=FLAC ;;
    0061736d*) format=WebAssembly ;;
    89504e47*) format=PNG ;;
    4d546864*) format=MIDI ;;
    ????????66747970) format=MP4 ;;
    *) format=other ;;
    esac
    formats[$format]=$((${formats[$format]:-0} + 1))
done
counts=""
for format in ELF FLAC WebAssembly PNG MIDI MP4 other; do
    counts+="${counts:+, }${formats[$format]:-0} $format"
done
summary="${#list[@]} files ($counts)"
if [ "$status" -eq 0 ]; then
    echo "same output as the x86-64 build on $summary"
else
    echo "output differs from the x86-64 build's on $summary"
fi
exit $status
