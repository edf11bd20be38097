#!/usr/bin/env python3
"""Compares zvinspect --json with the standard tools on files nobody here wrote.

  compare-tools.py ZVINSPECT WORKDIR [--skip TOOL ...]

- ELF: the section table (name, type, address, offset, size, flags) against
  `readelf -S -W`, over a bounded, evenly spread sample of the executables and
  shared libraries in /usr/bin and /usr/lib (32- and 64-bit, little-endian) and
  of the big-endian libraries of the cross packages under /usr/s390x-linux-gnu
  (64-bit) and /usr/powerpc-linux-gnu (32-bit).
- FLAC: every metadata block (type, last flag, length), the STREAMINFO fields,
  the seek point count, the VORBIS_COMMENT vendor and entries and the PICTURE
  fields against `metaflac --list`, on files that `flac` makes here from
  generated audio; and the audio frames' verdict (frames, CRCs, MD5, sample
  count) against `flac -t` on files `flac` makes at every compression level,
  in mono, stereo, 5.1 and 7.1, of 8 to 32 bits, from tones and noise, and on
  copies of them with a bit flipped or cut short.
- WebAssembly: the section list (name, start, size, count, start function,
  custom name) against `wasm-objdump -h`, on modules that `wat2wasm` makes here.
- PNG: every chunk's type, offset and length and IHDR's size, bits per pixel,
  colour type and interlacing against `pngcheck -v`, on images made here (every
  colour type and bit depth, Adam7, text chunks, split IDAT).
- MIDI: the header and every event of every track (absolute time, kind,
  channel and data; meta events by kind and value; SysEx by length) against
  `midicsv`, on files that `csvmidi` makes here (formats 0, 1 and 2, up to 40
  tracks, running status, delta times of every length).
- MP4 / H.264: the track count and file size against ffprobe's format, and per
  H.264 track the sequence parameter set (profile, level, cropped size, pixel
  format from chroma format, bit depth and range, field order, NAL length size,
  VUI frame rate) against `ffprobe -show_streams`, on files that `ffmpeg` encodes
  here with libx264. (ffprobe's `refs` is not the SPS's count, so the reference
  frames are not compared.)

Prints how many files it compared per tool and every mismatch; exits 1 when
there is any mismatch (or nothing could be compared), else 0.
"""
import fractions
import json
import math
import os
import random
import re
import struct
import subprocess
import sys
import time
import zlib

ELF_SAMPLE = {  # (folders, most files taken from them)
    "x86-64 (64-bit little-endian)": (["/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/lib"], 150),
    "i386 (32-bit little-endian)": (["/usr/lib32", "/usr/libx32"], 20),
    "s390x (64-bit big-endian)": (["/usr/s390x-linux-gnu"], 25),
    "powerpc (32-bit big-endian)": (["/usr/powerpc-linux-gnu"], 25),
}
# Flags compared: the generic letters that readelf prints the same on every machine
# (it shows SHF_GNU_RETAIN, zvinspect's R, only for some OS/ABI values).
GENERIC_FLAGS = set("WAXMSILOGTCE")
FILE_SIZE_LIMIT = 256 << 20


class Comparison:
    def __init__(self, tool):
        self.tool = tool
        self.compared = 0
        self.mismatches = []

    def mismatch(self, path, what, ours, theirs):
        self.mismatches.append(f"{self.tool}: {path}: {what}: zvinspect {ours!r}, {self.tool} {theirs!r}")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, timeout=60, **kwargs)


def zvinspect_json(zvinspect, path):
    result = run([zvinspect, "--json", path])
    try:
        report = json.loads(result.stdout.decode("utf-8"))
    except ValueError:
        report = {"error": {"message": "no JSON: " + result.stderr.decode(errors="replace")}}
    return result.returncode, report


# ---- ELF ------------------------------------------------------------------------

def elf_candidates(folders):
    """Regular ELF files under the folders, each file once, in a stable order."""
    seen, found = set(), []
    for folder in folders:
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                try:
                    if os.path.islink(path) or not os.path.isfile(path):
                        continue
                    real = os.path.realpath(path)
                    if real in seen or os.path.getsize(path) > FILE_SIZE_LIMIT:
                        continue
                    with open(path, "rb") as handle:
                        if handle.read(4) != b"\x7fELF":
                            continue
                except OSError:
                    continue
                seen.add(real)
                found.append(path)
    return found


def spread(items, count):
    """At most `count` items, evenly spread over the list."""
    if len(items) <= count:
        return items
    step = len(items) / count
    return [items[int(i * step)] for i in range(count)]


READELF_COUNT = re.compile(r"^There (?:are|is) (\d+) section headers?, starting at offset (0x[0-9a-f]+):")
READELF_ROW = re.compile(
    r"^\s*\[\s*(\d+)\]\s(.*?)\s+(\S+)\s+([0-9a-f]{8,16})\s+([0-9a-f]{6,})\s+([0-9a-f]{6,})\s+"
    r"([0-9a-f]{2,})\s+([A-Za-z]*)\s+(\d+)\s+(\d+)\s+(\d+)\s*$")


def readelf_sections(path):
    result = run(["readelf", "-S", "-W", path], env=dict(os.environ, LC_ALL="C"))
    if result.returncode != 0:
        return None, result.stderr.decode(errors="replace").strip()
    count, table, rows = 0, 0, []
    for line in result.stdout.decode("utf-8", errors="replace").splitlines():
        match = READELF_COUNT.match(line)
        if match:
            count, table = int(match.group(1)), int(match.group(2), 16)
        match = READELF_ROW.match(line)
        if match:
            rows.append({
                "index": int(match.group(1)), "name": match.group(2).strip(), "type": match.group(3),
                "address": int(match.group(4), 16), "offset": int(match.group(5), 16),
                "size": int(match.group(6), 16), "flags": match.group(8),
            })
    return {"count": count, "table": table, "rows": rows}, ""


def inspected(zvinspect, comparison, path, listed, verb):
    """Counts the file and runs zvinspect on it. Returns zvinspect's report when
    both sides read the file; otherwise records the mismatch (`listed`: the tool
    read the file, `verb`: what the tool did with it) and returns None."""
    status, ours = zvinspect_json(zvinspect, path)
    comparison.compared += 1
    if not listed or status != 0 or "error" in ours:
        comparison.mismatch(path, "file", ours.get("error"), verb if listed else "refused")
        return None
    return ours


def same_count(comparison, path, what, mine, theirs):
    """True when both sides list as many entries; else records the mismatch."""
    if len(mine) != len(theirs):
        comparison.mismatch(path, what + " count", len(mine), len(theirs))
        return False
    return True


def compare_elf(zvinspect, comparison, path):
    theirs, problem = readelf_sections(path)
    status, ours = zvinspect_json(zvinspect, path)
    comparison.compared += 1
    if theirs is None:
        if status == 0:
            comparison.mismatch(path, "file", "inspected", "refused: " + problem)
        return
    if status != 0 or "error" in ours:
        comparison.mismatch(path, "file", ours.get("error"), "inspected")
        return
    sections = ours["sections"]
    if theirs["count"] and ours["header"]["section_headers_offset"] != theirs["table"]:
        comparison.mismatch(path, "section table offset", ours["header"]["section_headers_offset"],
                            theirs["table"])
    if len(sections) != theirs["count"] or len(theirs["rows"]) != theirs["count"]:
        comparison.mismatch(path, "section count", len(sections),
                            f"{theirs['count']} ({len(theirs['rows'])} rows parsed)")
        return
    for mine, row in zip(sections, theirs["rows"]):
        where = f"section {row['index']}"
        for key in ("name", "address", "offset", "size"):
            if mine[key] != row[key]:
                comparison.mismatch(path, f"{where} {key}", mine[key], row[key])
        if mine["type_name"] is not None and mine["type_name"] != row["type"]:
            comparison.mismatch(path, f"{where} type", mine["type_name"], row["type"])
        ours_flags = "".join(c for c in mine["flag_letters"] if c in GENERIC_FLAGS)
        theirs_flags = "".join(c for c in row["flags"] if c in GENERIC_FLAGS)
        if sorted(ours_flags) != sorted(theirs_flags):
            comparison.mismatch(path, f"{where} flags", ours_flags, theirs_flags)


def check_elf(zvinspect):
    comparison = Comparison("readelf")
    summary = []
    for label, (folders, limit) in ELF_SAMPLE.items():
        files = spread(elf_candidates([f for f in folders if os.path.isdir(f)]), limit)
        before = comparison.compared
        for path in files:
            compare_elf(zvinspect, comparison, path)
        summary.append(f"{comparison.compared - before} {label}")
    return comparison, ", ".join(summary)


# ---- FLAC -----------------------------------------------------------------------

def tiny_png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes(3 * width) for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def raw_audio(samples, channels, bits, seed):
    """Signed little-endian PCM: a tone per channel plus a little noise."""
    generator = random.Random(seed)
    peak = (1 << (bits - 1)) - 1
    width = bits // 8
    out = bytearray()
    for i in range(samples):
        for c in range(channels):
            value = int(peak * 0.6 * math.sin(i * (0.01 + 0.007 * c))) + generator.randint(-peak // 50, peak // 50)
            value = max(-peak - 1, min(peak, value))
            out += value.to_bytes(width, "little", signed=True)
    return bytes(out)


FLAC_CASES = [
    # (samples, channels, bits, rate, extra flac options)
    (0, 1, 16, 8000, []),
    (1, 1, 8, 8000, ["--no-padding"]),
    (4096, 2, 16, 44100, []),
    (44100, 2, 16, 44100, ["-T", "TITLE=A tone", "-T", "ARTIST=zvstream", "-T", "COMMENT=ünïcode ✓"]),
    (20000, 1, 24, 96000, ["-S", "100x", "--padding=100"]),
    (30000, 6, 16, 48000, ["-8"]),
    (10000, 8, 24, 192000, ["-0", "-T", "EMPTY="]),
    (5000, 2, 32, 22050, ["--blocksize=1152"]),
    (3000, 1, 16, 11025, ["--picture=3|image/png|a cover||{png}", "-T", "ALBUM=Pictures"]),
    (12345, 3, 16, 32000, ["-S", "-", "--padding=0", "--tag-from-file=LYRICS={lyrics}"]),
]


def metaflac_blocks(path):
    result = run(["metaflac", "--list", path])
    if result.returncode != 0:
        return None
    blocks = []
    in_comment = False
    for line in result.stdout.decode("utf-8", errors="replace").split("\n"):
        if line.startswith("METADATA block #"):
            blocks.append({"entries": []})
            in_comment = False
            continue
        if not blocks:
            continue
        block = blocks[-1]
        match = re.match(r"^    comment\[(\d+)\]: (.*)$", line)
        if match:
            block["entries"].append(match.group(2))
            in_comment = True
            continue
        match = re.match(r"^  ([^: ][^:]*): ?(.*)$", line)
        if in_comment and not match:
            block["entries"][-1] += "\n" + line  # a comment with a line break goes on
            continue
        in_comment = False
        if match:
            key, value = match.group(1), match.group(2)
            if key == "type" and "type" in block:
                key = "picture type"  # PICTURE's own type line follows the block's
            block.setdefault(key, value)
    return blocks


def compare_flac(zvinspect, comparison, path):
    theirs = metaflac_blocks(path)
    ours = inspected(zvinspect, comparison, path, theirs is not None, "listed")
    if ours is None:
        return
    blocks = ours["blocks"]
    if not same_count(comparison, path, "block", blocks, theirs):
        return
    info = ours["streaminfo"]
    for mine, block in zip(blocks, theirs):
        where = f"block {mine['index']}"
        expected = {
            "type": f"{mine['type']} ({mine['type_name']})",
            "is last": "true" if mine["is_last"] else "false",
            "length": str(mine["length"]),
        }
        if mine["type_name"] == "STREAMINFO":
            expected.update({
                "minimum blocksize": f"{info['min_blocksize']} samples",
                "maximum blocksize": f"{info['max_blocksize']} samples",
                "minimum framesize": f"{info['min_framesize']} bytes",
                "maximum framesize": f"{info['max_framesize']} bytes",
                "sample_rate": f"{info['sample_rate']} Hz",
                "channels": str(info["channels"]),
                "bits-per-sample": str(info["bits_per_sample"]),
                "total samples": str(info["total_samples"]),
                "MD5 signature": info["md5"],
            })
        elif mine["type_name"] == "SEEKTABLE":
            expected["seek points"] = str(mine["seek_points"])
        elif mine["type_name"] == "VORBIS_COMMENT":
            expected["vendor string"] = mine["vendor"]
            expected["comments"] = str(len(mine["comments"]))
            # metaflac's listing cannot tell a comment's trailing line break from its own.
            if [c.rstrip("\n") for c in mine["comments"]] != [c.rstrip("\n") for c in block["entries"]]:
                comparison.mismatch(path, f"{where} comment entries", mine["comments"], block["entries"])
        elif mine["type_name"] == "PICTURE":
            expected.update({
                "MIME type": mine["mime_type"], "description": mine["description"],
                "width": str(mine["width"]), "height": str(mine["height"]), "depth": str(mine["depth"]),
                "data length": str(mine["data_length"]),
            })
            picture_type = block.get("picture type", "").split(" ")[0]
            if picture_type != str(mine["picture_type"]):
                comparison.mismatch(path, f"{where} picture type", mine["picture_type"], picture_type)
            colors = block.get("colors", "").split(" ")[0]
            if colors != str(mine["colors"]):
                comparison.mismatch(path, f"{where} colors", mine["colors"], colors)
        elif mine["type_name"] == "APPLICATION":
            expected["application ID"] = "%08x" % mine["application_id"]
        for key, value in expected.items():
            if block.get(key) != value:
                comparison.mismatch(path, f"{where} {key}", value, block.get(key))


def check_flac(zvinspect, workdir):
    comparison = Comparison("metaflac")
    png = os.path.join(workdir, "cover.png")
    with open(png, "wb") as handle:
        handle.write(tiny_png(4, 3))
    lyrics = os.path.join(workdir, "lyrics.txt")
    with open(lyrics, "w", encoding="utf-8") as handle:
        handle.write("line one\nline two, longer" + " la" * 200)
    for number, (samples, channels, bits, rate, options) in enumerate(FLAC_CASES):
        raw = os.path.join(workdir, f"audio{number}.raw")
        flac = os.path.join(workdir, f"audio{number}.flac")
        with open(raw, "wb") as handle:
            handle.write(raw_audio(samples, channels, bits, number))
        options = [option.format(png=png, lyrics=lyrics) for option in options]
        result = run(["flac", "--silent", "--force", "--force-raw-format", "--endian=little", "--sign=signed",
                      f"--channels={channels}", f"--bps={bits}", f"--sample-rate={rate}", *options,
                      "-o", flac, raw])
        if result.returncode != 0:
            comparison.mismatches.append(f"flac could not encode case {number}: "
                                         + result.stderr.decode(errors="replace").strip())
            continue
        compare_flac(zvinspect, comparison, flac)
    return comparison, f"{comparison.compared} files made by flac"


# ---- FLAC frames: zvinspect's verdict against flac -t ------------------------------

# (samples, channels, bits, rate, flac options, noise instead of a tone)
FLAC_FRAME_CASES = (
    [(4000 + 500 * level, 2, 16, 44100, [f"-{level}"], False) for level in range(9)] +
    [(3000, 1, 8, 8000, [f"-{level}"], False) for level in (0, 5, 8)] +
    [(3000, 6, 24, 48000, [f"-{level}"], False) for level in (0, 3, 8)] +
    [(6000, 2, 24, 96000, ["-8"], False),
     (9000, 2, 16, 44100, ["--blocksize=192"], False),
     (20000, 2, 16, 44100, ["--lax", "--blocksize=16384"], False),
     (9000, 1, 16, 22050, ["--lax", "--blocksize=4608", "-l", "32", "-q", "15"], False),
     (6000, 2, 24, 96000, ["--lax", "-l", "32", "-8"], False),
     (6000, 2, 16, 44100, ["-8"], True),   # noise: verbatim subframes and escaped partitions
     (4000, 1, 24, 48000, ["-5"], True),
     (5000, 2, 32, 22050, ["--blocksize=1152"], False),
     (3000, 8, 16, 32000, ["-0"], False),
     (100, 2, 16, 44100, ["--no-md5-sum"], False)]
)
FLAC_FLIPS = 12  # damaged copies per file: one bit flipped
FLAC_TRUNCATIONS = 3  # and cut short


def flac_test_verdict(path):
    result = run(["flac", "-t", "--silent", path])
    return result.returncode == 0, result.stderr.decode(errors="replace").strip()


def check_flac_frames(zvinspect, workdir):
    """Every file and damaged copy: zvinspect accepts it exactly when flac -t does.
    The one difference allowed: flac -t does not check the metadata blocks after
    STREAMINFO (comment, picture and seek table lengths), which zvinspect does
    (and compares with metaflac above); a copy damaged inside one of those that
    flac -t accepts and zvinspect refuses is counted apart. flac -t's warnings
    (no MD5 signature, no sample count in STREAMINFO) are passes on both sides."""
    comparison = Comparison("flac -t")
    apart = 0
    random_source = random.Random(7)
    for number, (samples, channels, bits, rate, options, noise) in enumerate(FLAC_FRAME_CASES):
        raw = os.path.join(workdir, f"frames{number}.raw")
        flac = os.path.join(workdir, f"frames{number}.flac")
        with open(raw, "wb") as handle:
            if noise:
                handle.write(random_source.randbytes(samples * channels * bits // 8))
            else:
                handle.write(raw_audio(samples, channels, bits, 100 + number))
        result = run(["flac", "--silent", "--force", "--force-raw-format", "--endian=little", "--sign=signed",
                      f"--channels={channels}", f"--bps={bits}", f"--sample-rate={rate}", *options,
                      "-o", flac, raw])
        if result.returncode != 0:
            comparison.mismatches.append(f"flac could not encode frame case {number}: "
                                         + result.stderr.decode(errors="replace").strip())
            continue
        with open(flac, "rb") as handle:
            data = handle.read()
        status, report = zvinspect_json(zvinspect, flac)
        # The bytes of the metadata blocks after STREAMINFO.
        unchecked = [(b["offset"], b["offset"] + 4 + b["length"]) for b in report.get("blocks", [])
                     if b.get("type_name") != "STREAMINFO"]
        variants = [("as made", data, None)]
        for _ in range(FLAC_FLIPS):
            at = random_source.randrange(len(data))
            damaged = bytearray(data)
            damaged[at] ^= 1 << random_source.randrange(8)
            variants.append((f"bit flipped at {at}", bytes(damaged), at))
        for _ in range(FLAC_TRUNCATIONS):
            cut = random_source.randrange(len(data))
            variants.append((f"cut to {cut} bytes", data[:cut], None))
        for what, variant, flipped in variants:
            path = os.path.join(workdir, "frames-variant.flac")
            with open(path, "wb") as handle:
                handle.write(variant)
            theirs, message = flac_test_verdict(path)
            status, report = zvinspect_json(zvinspect, path)
            ours = status == 0 and "error" not in report
            comparison.compared += 1
            if ours == theirs:
                continue
            if theirs and not ours and flipped is not None and any(a <= flipped < b for a, b in unchecked):
                apart += 1
                continue
            comparison.mismatch(f"{flac} ({what}, {' '.join(options)})", "verdict",
                                "ok" if ours else report.get("error", {}).get("message"),
                                "ok" if theirs else message[-200:])
    return comparison, (f"{len(FLAC_FRAME_CASES)} files made by flac and damaged copies; {apart} damaged in "
                        "metadata that flac -t does not check")


# ---- WebAssembly ----------------------------------------------------------------

def many_functions(count):
    body = "\n".join(f"  (func (export \"f{i}\") (result i32) i32.const {i})" for i in range(count))
    return f"(module\n{body}\n)"


WASM_CASES = [
    ("empty", "(module)", []),
    ("one-function", '(module (func (export "answer") (result i32) i32.const 42))', []),
    ("every-section", """(module
  (type (func (param i32) (result i32)))
  (type (func))
  (import "env" "f" (func $f (type 0)))
  (import "env" "m" (global i32))
  (func $g (type 0) local.get 0 call $f)
  (func $s (type 1))
  (table 2 funcref)
  (memory 1)
  (global (mut i32) (i32.const 0))
  (export "g" (func $g))
  (export "mem" (memory 0))
  (start $s)
  (elem (i32.const 0) $g)
  (data (i32.const 0) "hello")
  (data (i32.const 16) "world"))""", ["--debug-names"]),
    ("bulk-memory", """(module
  (memory 1)
  (data $d "passive bytes")
  (func (export "init") (memory.init $d (i32.const 0) (i32.const 0) (i32.const 4)) (data.drop $d)))""", []),
    ("tags", """(module
  (tag $e (param i32))
  (func (export "throw") (throw $e (i32.const 1))))""", ["--enable-exceptions"]),
    ("relocatable", """(module
  (import "env" "ext" (func $ext))
  (memory 1)
  (func $a (export "a") call $ext)
  (data (i32.const 8) "reloc"))""", ["--relocatable", "--debug-names"]),
    ("many-functions", many_functions(300), ["--debug-names"]),
]

OBJDUMP_ROW = re.compile(
    r"^\s*(\w+) start=0x([0-9a-f]+) end=0x([0-9a-f]+) \(size=0x([0-9a-f]+)\)"
    r"(?: count: (\d+)| start: (\d+)| \"(.*)\")?\s*$")


def objdump_sections(path):
    result = run(["wasm-objdump", "-h", path])
    if result.returncode != 0:
        return None
    sections = []
    for line in result.stdout.decode("utf-8", errors="replace").splitlines():
        match = OBJDUMP_ROW.match(line)
        if match:
            sections.append({
                "name": match.group(1), "start": int(match.group(2), 16), "end": int(match.group(3), 16),
                "size": int(match.group(4), 16),
                "count": int(match.group(5)) if match.group(5) else None,
                "start_function": int(match.group(6)) if match.group(6) else None,
                "custom_name": match.group(7),
            })
    return sections


def compare_wasm(zvinspect, comparison, path):
    theirs = objdump_sections(path)
    ours = inspected(zvinspect, comparison, path, theirs is not None, "listed")
    if ours is None:
        return
    sections = ours["sections"]
    if not same_count(comparison, path, "section", sections, theirs):
        return
    for mine, row in zip(sections, theirs):
        where = f"section {mine['index']}"
        pairs = [("name", mine["name"], row["name"]), ("start", mine["offset"], row["start"]),
                 ("size", mine["size"], row["size"]), ("end", mine["offset"] + mine["size"], row["end"]),
                 ("count", mine.get("count"), row["count"]),
                 ("start function", mine.get("start_function"), row["start_function"]),
                 ("custom name", mine.get("custom_name"), row["custom_name"])]
        for what, a, b in pairs:
            if a != b:
                comparison.mismatch(path, f"{where} {what}", a, b)


def check_wasm(zvinspect, workdir):
    comparison = Comparison("wasm-objdump")
    for name, text, options in WASM_CASES:
        wat = os.path.join(workdir, name + ".wat")
        wasm = os.path.join(workdir, name + ".wasm")
        with open(wat, "w", encoding="utf-8") as handle:
            handle.write(text)
        result = run(["wat2wasm", *options, wat, "-o", wasm])
        if result.returncode != 0:
            comparison.mismatches.append(f"wat2wasm could not build {name}: "
                                         + result.stderr.decode(errors="replace").strip())
            continue
        compare_wasm(zvinspect, comparison, wasm)
    return comparison, f"{comparison.compared} modules made by wat2wasm"


# ---- PNG ------------------------------------------------------------------------

PNG_CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
PNG_COLOUR_NAMES = {0: "grayscale", 2: "RGB", 3: "palette", 4: "grayscale+alpha", 6: "RGB+alpha"}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_image(width, height, colour, depth, interlace, texts=(), idat_parts=1):
    """A valid image: filter-0 rows of a pattern, Adam7 passes when interlaced."""
    bits = PNG_CHANNELS[colour] * depth

    def rows(w, h):
        line = (w * bits + 7) // 8
        return b"".join(b"\x00" + bytes((x * 7 + y * 3) & 0xFF for x in range(line)) for y in range(h))

    if interlace:
        raw = b"".join(rows((width - x0 + dx - 1) // dx, (height - y0 + dy - 1) // dy)
                       for x0, y0, dx, dy in ADAM7 if width > x0 and height > y0)
    else:
        raw = rows(width, height)
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0,
                                                                 interlace))
    if colour == 3:
        out += png_chunk(b"PLTE", bytes(i % 256 for i in range(3 * (1 << depth))))
    for keyword, text in texts:
        out += png_chunk(b"tEXt", keyword + b"\0" + text)
    data = zlib.compress(raw)
    step = (len(data) + idat_parts - 1) // idat_parts
    for at in range(0, len(data), step):
        out += png_chunk(b"IDAT", data[at:at + step])
    return out + png_chunk(b"IEND", b"")


PNG_CASES = [
    # (width, height, colour type, bit depth, interlace, text chunks, IDAT chunks)
    (1, 1, 0, 1, 0, [], 1),
    (17, 9, 0, 2, 1, [], 1),
    (33, 20, 0, 4, 0, [(b"Title", b"Grey")], 1),
    (64, 64, 0, 16, 1, [], 3),
    (31, 7, 2, 8, 0, [(b"Author", b"zvstream"), (b"Comment", b"two text chunks")], 1),
    (12, 12, 2, 16, 1, [], 1),
    (9, 5, 3, 1, 0, [], 1),
    (17, 9, 3, 4, 1, [(b"Title", b"A palette")], 1),
    (40, 30, 3, 8, 0, [], 2),
    (10, 10, 4, 8, 1, [], 1),
    (6, 6, 4, 16, 0, [], 1),
    (128, 3, 6, 8, 0, [(b"Software", b"compare-tools")], 4),
    (5, 200, 6, 16, 1, [], 1),
]

PNGCHECK_CHUNK = re.compile(r"^  chunk (\S{4}) at offset 0x([0-9a-f]+), length (\d+)")
PNGCHECK_HEADER = re.compile(r"^    (\d+) x (\d+) image, (\d+)-bit (\S+), (non-)?interlaced")


def pngcheck_chunks(path):
    result = run(["pngcheck", "-v", path])
    chunks, header = [], None
    for line in result.stdout.decode("utf-8", errors="replace").splitlines():
        match = PNGCHECK_CHUNK.match(line)
        if match:
            chunks.append({"type": match.group(1), "offset": int(match.group(2), 16), "length": int(match.group(3))})
            continue
        match = PNGCHECK_HEADER.match(line)
        if match:
            header = {"width": int(match.group(1)), "height": int(match.group(2)), "bits": int(match.group(3)),
                      "colour": match.group(4), "interlaced": match.group(5) is None}
    return result.returncode, chunks, header


def compare_png(zvinspect, comparison, path):
    code, theirs, header = pngcheck_chunks(path)
    ours = inspected(zvinspect, comparison, path, code == 0, "checked")
    if ours is None:
        return
    chunks = ours["chunks"]
    if not same_count(comparison, path, "chunk", chunks, theirs):
        return
    for mine, chunk in zip(chunks, theirs):
        where = f"chunk {mine['index']}"
        # pngcheck gives the offset of the chunk's type, zvinspect of its length field.
        for what, a, b in [("type", mine["type"], chunk["type"]), ("offset", mine["offset"] + 4, chunk["offset"]),
                           ("length", mine["length"], chunk["length"])]:
            if a != b:
                comparison.mismatch(path, f"{where} {what}", a, b)
    ihdr = ours["header"]
    colour = ihdr["colour_type"]
    bits = ihdr["bit_depth"] * (1 if colour == 3 else PNG_CHANNELS[colour])
    mine = {"width": ihdr["width"], "height": ihdr["height"], "bits": bits, "colour": PNG_COLOUR_NAMES[colour],
            "interlaced": ihdr["interlace"] == 1}
    if mine != header:
        comparison.mismatch(path, "IHDR", mine, header)


def check_png(zvinspect, workdir):
    comparison = Comparison("pngcheck")
    for number, (width, height, colour, depth, interlace, texts, parts) in enumerate(PNG_CASES):
        path = os.path.join(workdir, f"image{number}.png")
        with open(path, "wb") as handle:
            handle.write(png_image(width, height, colour, depth, interlace, texts, parts))
        compare_png(zvinspect, comparison, path)
    return comparison, f"{comparison.compared} images made here (every colour type and bit depth, interlaced or not)"


# ---- MIDI -----------------------------------------------------------------------

def midi_track(number, seed, events):
    """midicsv lines of one track: `events` channel and meta events, running status runs,
    delta times of every quantity length."""
    generator = random.Random(seed)
    lines = [f"{number}, 0, Start_track"]
    time = 0
    if number == 1:
        lines += [f"{number}, 0, Title_t, \"Track {number} \\\\ test\"", f"{number}, 0, Tempo, 500000",
                  f"{number}, 0, Time_signature, 3, 3, 24, 8", f"{number}, 0, Key_signature, -3, \"minor\"",
                  f"{number}, 0, Copyright_t, \"nobody\"", f"{number}, 0, Sequence_number, 7"]
    channel = (number - 1) % 16
    for i in range(events):
        time += generator.choice([0, 0, 1, 100, 127, 128, 16383, 16384, 2097151, 2097152, 0x0FFFFFFF // 64])
        kind = generator.randrange(10)
        if kind < 4:
            lines.append(f"{number}, {time}, Note_on_c, {channel}, {generator.randrange(128)}, {generator.randrange(128)}")
        elif kind == 4:
            lines.append(f"{number}, {time}, Note_off_c, {channel}, {generator.randrange(128)}, 64")
        elif kind == 5:
            lines.append(f"{number}, {time}, Control_c, {channel}, {generator.randrange(120)}, {generator.randrange(128)}")
        elif kind == 6:
            lines.append(f"{number}, {time}, Program_c, {channel}, {generator.randrange(128)}")
        elif kind == 7:
            lines.append(f"{number}, {time}, Pitch_bend_c, {channel}, {generator.randrange(16384)}")
        elif kind == 8:
            lines.append(f"{number}, {time}, Channel_aftertouch_c, {channel}, {generator.randrange(128)}")
        else:
            lines.append(f"{number}, {time}, Poly_aftertouch_c, {channel}, {generator.randrange(128)}, 3")
    if number == 1:
        lines.append(f"{number}, {time}, System_exclusive, 5, 126, 127, 9, 1, 247")
        lines.append(f"{number}, {time}, Marker_t, \"end\"")
    lines.append(f"{number}, {time + 0x0FFFFFFF}, End_track")
    return lines


MIDI_CASES = [
    # (format, tracks, events per track, division)
    (0, 1, 0, 96),
    (0, 1, 300, 480),
    (1, 2, 50, 960),
    (1, 16, 40, 192),
    (1, 40, 10, 24),
    (2, 3, 20, 480),
]

MIDI_TEXT_TYPES = {"text": "Text_t", "copyright": "Copyright_t", "track_name": "Title_t",
                   "instrument_name": "Instrument_name_t", "lyric": "Lyric_t", "marker": "Marker_t",
                   "cue_point": "Cue_point_t"}


def midi_event_tuple(event):
    kind = event["event"]
    if kind == "meta":
        name = event["meta_name"]
        if name in MIDI_TEXT_TYPES:
            return (MIDI_TEXT_TYPES[name], '"' + event["text"].replace("\\", "\\\\") + '"')
        return {"tempo": lambda: ("Tempo", str(event["tempo"])),
                "time_signature": lambda: ("Time_signature", str(event["numerator"]), str(event["denominator_power"]),
                                           str(event["clocks_per_click"]), str(event["thirty_seconds_per_quarter"])),
                "key_signature": lambda: ("Key_signature", str(event["key"]),
                                          '"minor"' if event["minor"] else '"major"'),
                "sequence_number": lambda: ("Sequence_number", str(event["number"])),
                "channel_prefix": lambda: ("Channel_prefix", str(event["number"])),
                "port": lambda: ("MIDI_port", str(event["number"])),
                "end_of_track": lambda: ("End_track",),
                }.get(name, lambda: ("meta " + name, str(event["length"])))()
    if kind in ("sysex", "sysex_escape"):
        return ("System_exclusive" if kind == "sysex" else "System_exclusive_packet", str(event["length"]))
    channel = str(event["channel"])
    return {"note_off": ("Note_off_c", channel, str(event.get("note")), str(event.get("velocity"))),
            "note_on": ("Note_on_c", channel, str(event.get("note")), str(event.get("velocity"))),
            "poly_aftertouch": ("Poly_aftertouch_c", channel, str(event.get("note")), str(event.get("pressure"))),
            "control_change": ("Control_c", channel, str(event.get("controller")), str(event.get("value"))),
            "program_change": ("Program_c", channel, str(event.get("program"))),
            "channel_aftertouch": ("Channel_aftertouch_c", channel, str(event.get("pressure"))),
            "pitch_bend": ("Pitch_bend_c", channel, str(event.get("value")))}[kind]


def midicsv_rows(path):
    result = run(["midicsv", path])
    if result.returncode != 0:
        return None
    rows = []
    for line in result.stdout.decode("latin-1").splitlines():
        fields = [field.strip() for field in line.split(", ")]
        rows.append((int(fields[0]), int(fields[1]), fields[2], tuple(fields[3:])))
    return rows


def compare_midi(zvinspect, comparison, path):
    theirs = midicsv_rows(path)
    ours = inspected(zvinspect, comparison, path, theirs is not None, "listed")
    if ours is None:
        return
    header = ours["header"]
    mine = [(0, 0, "Header", (str(header["format"]), str(header["tracks"]), str(header["ticks_per_quarter"])))]
    for chunk in ours["chunks"]:
        if "track" not in chunk:
            continue
        track = chunk["track"] + 1
        mine.append((track, 0, "Start_track", ()))
        for event in chunk["events"]:
            values = midi_event_tuple(event)
            # midicsv lists a SysEx event's bytes after its length: compare the length only.
            mine.append((track, event["time"], values[0], tuple(values[1:])))
    mine.append((0, 0, "End_of_file", ()))
    theirs = [(t, time, kind, args[:1] if kind.startswith("System_exclusive") else args)
              for t, time, kind, args in theirs]
    if len(mine) != len(theirs):
        comparison.mismatch(path, "event count", len(mine), len(theirs))
    for number, (a, b) in enumerate(zip(mine, theirs)):
        if a != b:
            comparison.mismatch(path, f"line {number}", a, b)
            break


def check_midi(zvinspect, workdir):
    comparison = Comparison("midicsv")
    for number, (form, tracks, events, division) in enumerate(MIDI_CASES):
        lines = [f"0, 0, Header, {form}, {tracks}, {division}"]
        for track in range(1, tracks + 1):
            lines += midi_track(track, number * 100 + track, events)
        lines.append("0, 0, End_of_file")
        csv = os.path.join(workdir, f"song{number}.csv")
        mid = os.path.join(workdir, f"song{number}.mid")
        with open(csv, "w", encoding="latin-1") as handle:
            handle.write("\n".join(lines) + "\n")
        result = run(["csvmidi", csv, mid])
        if result.returncode != 0:
            comparison.mismatches.append(f"csvmidi could not build case {number}: "
                                         + result.stderr.decode(errors="replace").strip())
            continue
        compare_midi(zvinspect, comparison, mid)
    return comparison, f"{comparison.compared} files made by csvmidi (formats 0, 1 and 2, up to 40 tracks)"


# ---- MP4 / H.264 ----------------------------------------------------------------

MP4_CASES = [
    # (size, frame rate, ffmpeg options)
    ("64x64", "25", ["-pix_fmt", "yuv420p", "-profile:v", "baseline"]),
    ("322x242", "25", ["-pix_fmt", "yuv420p", "-profile:v", "main"]),
    ("176x144", "30000/1001", ["-pix_fmt", "yuv420p", "-profile:v", "high", "-refs", "3"]),
    ("98x37", "24", ["-pix_fmt", "yuv422p", "-profile:v", "high422"]),
    ("130x66", "50", ["-pix_fmt", "yuv444p", "-profile:v", "high444"]),
    ("160x90", "25", ["-pix_fmt", "yuv420p10le", "-profile:v", "high10"]),
    ("128x96", "25", ["-pix_fmt", "yuv420p", "-flags", "+ildct+ilme", "-x264-params", "interlaced=1"]),
    ("320x180", "60", ["-pix_fmt", "yuvj420p", "-x264-params", "keyint=2"]),
]

PIXEL_FORMATS = {0: "gray", 1: "yuv420p", 2: "yuv422p", 3: "yuv444p"}


def ffprobe_streams(path):
    result = run(["ffprobe", "-v", "error", "-show_streams", "-show_format", path])
    if result.returncode != 0:
        return None
    sections, current = [], None
    for line in result.stdout.decode("utf-8", errors="replace").splitlines():
        if line in ("[STREAM]", "[FORMAT]"):
            current = {"section": line}
            sections.append(current)
        elif "=" in line and current is not None:
            key, value = line.split("=", 1)
            current[key] = value
    return sections


def mp4_boxes(boxes, path=()):
    for box in boxes:
        yield path + (box["type"],), box
        yield from mp4_boxes(box.get("children", []), path + (box["type"],))


def compare_mp4(zvinspect, comparison, path):
    theirs = ffprobe_streams(path)
    ours = inspected(zvinspect, comparison, path, theirs is not None, "probed")
    if ours is None:
        return
    streams = [s for s in theirs if s["section"] == "[STREAM]"]
    form = [s for s in theirs if s["section"] == "[FORMAT]"][0]
    boxes = list(mp4_boxes(ours["boxes"]))
    tracks = [box for where, box in boxes if where[-1] == "trak"]
    configurations = [box["avc_configuration"] for where, box in boxes if where[-1] == "avcC"]
    if str(len(tracks)) != form.get("nb_streams"):
        comparison.mismatch(path, "tracks", len(tracks), form.get("nb_streams"))
    if ours["size"] != int(form.get("size", -1)):
        comparison.mismatch(path, "size", ours["size"], form.get("size"))
    video = [s for s in streams if s.get("codec_name") == "h264"]
    if len(video) != len(configurations):
        comparison.mismatch(path, "H.264 tracks", len(configurations), len(video))
        return
    for configuration, stream in zip(configurations, video):
        sps = configuration["sps_list"][0]["sps"]
        pixel = PIXEL_FORMATS[sps["chroma_format_idc"]]
        if sps.get("full_range") and sps["bit_depth_luma"] == 8 and sps["chroma_format_idc"] != 0:
            pixel = pixel.replace("yuv", "yuvj")
        if sps["bit_depth_luma"] > 8:
            pixel += f"{sps['bit_depth_luma']}le"
        mine = {"profile": sps["profile_name"], "level": str(sps["level_idc"]), "width": str(sps["width"]),
                "height": str(sps["height"]), "pix_fmt": pixel,
                "nal_length_size": str(configuration["nal_length_size"]),
                "field_order": "progressive" if sps["frame_mbs_only"] else stream.get("field_order")}
        if sps.get("num_units_in_tick"):
            rate = fractions.Fraction(sps["time_scale"], 2 * sps["num_units_in_tick"])
            mine["r_frame_rate"] = f"{rate.numerator}/{rate.denominator}"
        for key, value in mine.items():
            if stream.get(key) != value:
                comparison.mismatch(path, key, value, stream.get(key))


def check_mp4(zvinspect, workdir):
    comparison = Comparison("ffprobe")
    for number, (size, rate, options) in enumerate(MP4_CASES):
        path = os.path.join(workdir, f"video{number}.mp4")
        result = run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc=size={size}:rate={rate}",
                      "-frames:v", "3", "-c:v", "libx264", *options, path])
        if result.returncode != 0:
            comparison.mismatches.append(f"ffmpeg could not encode case {number}: "
                                         + result.stderr.decode(errors="replace").strip())
            continue
        compare_mp4(zvinspect, comparison, path)
    return comparison, f"{comparison.compared} files made by ffmpeg with libx264 (5 profiles, 4 pixel formats)"


def main():
    zvinspect, workdir = sys.argv[1], sys.argv[2]
    skipped = set(sys.argv[sys.argv.index("--skip") + 1:]) if "--skip" in sys.argv else set()
    checks = [("readelf", lambda: check_elf(zvinspect)),
              ("metaflac", lambda: check_flac(zvinspect, workdir)),
              ("flac", lambda: check_flac_frames(zvinspect, workdir)),
              ("wasm-objdump", lambda: check_wasm(zvinspect, workdir)),
              ("pngcheck", lambda: check_png(zvinspect, workdir)),
              ("midicsv", lambda: check_midi(zvinspect, workdir)),
              ("ffprobe", lambda: check_mp4(zvinspect, workdir))]
    failed = False
    lines = []
    for tool, check in checks:
        if tool in skipped:
            lines.append(f"{tool}: skipped (not installed)")
            continue
        started = time.monotonic()
        comparison, summary = check()
        for mismatch in comparison.mismatches:
            print("MISMATCH " + mismatch)
        lines.append(f"{tool}: compared {comparison.compared} files ({summary}), "
                     f"{len(comparison.mismatches)} mismatches, {time.monotonic() - started:.1f} s")
        failed = failed or bool(comparison.mismatches) or comparison.compared == 0
    for line in lines:
        print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
