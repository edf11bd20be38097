#!/usr/bin/env python3
"""zvinspect's gzip and PNG image-data verdicts against zlib (Python's zlib module).

For each file the reference decides with zlib alone:
- gzip: members decompressed one after another with zlib's gzip wrapper (header
  fields, header CRC, CRC-32 and length checked by zlib); after the last member
  only zero bytes may follow. The verdict is the list of decompressed sizes, or
  an error.
- PNG: the IDAT chunks' data, in order, decompressed as one zlib stream, which
  must end exactly at the end of that data and decompress to the length the
  header needs. The verdict is that length, or an error.
zvinspect must give the same verdict (--json: no "error" and the same sizes, or
an "error"). Files: every .gz under /usr/share (or one in --every of them), the
PNG images compare-tools.py makes, and corrupted copies of both: bit flips and
truncations (for PNG inside the IDAT data, with the chunk CRCs made right
again, so that the zlib stream is what is judged).

Usage: compare-zlib.py ZVINSPECT WORKDIR [--every N] [--corrupt K] [--seed S]
Prints the counts and every disagreement; exits 1 on any.
"""
import importlib.util
import json
import os
import random
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def gzip_reference(data):
    sizes, pos = [], 0
    while True:
        if sizes:
            rest = data[pos:]
            if not rest.strip(b"\0"):
                return sizes
        d = zlib.decompressobj(31)
        try:
            size = len(d.decompress(data[pos:])) + len(d.flush())
        except zlib.error:
            return "error"
        if not d.eof:
            return "error"
        sizes.append(size)
        pos = len(data) - len(d.unused_data)


def png_chunks(data):
    pos, chunks = 8, []
    while pos + 12 <= len(data):
        length = struct.unpack(">I", data[pos:pos + 4])[0]
        chunks.append((pos, data[pos + 4:pos + 8], length))
        pos += 12 + length
    return chunks


def png_reference(data, expected):
    stream = b"".join(data[at + 8:at + 8 + n] for at, kind, n in png_chunks(data) if kind == b"IDAT")
    d = zlib.decompressobj(15)
    try:
        size = len(d.decompress(stream)) + len(d.flush())
    except zlib.error:
        return "error"
    if not d.eof or d.unused_data or size != expected:
        return "error"
    return [size]


def ours(zvinspect, paths):
    """zvinspect's verdict for each path: the sizes, or "error"."""
    result = subprocess.run([zvinspect, "--json", "--", *paths], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=600)
    reports = json.loads(result.stdout.decode("utf-8", errors="replace"))
    if len(paths) == 1:
        reports = [reports]
    verdicts = []
    for report in reports:
        if "error" in report:
            verdicts.append("error")
        elif report.get("format") == "gzip":
            verdicts.append([member["size"] for member in report["members"]])
        else:
            verdicts.append([report["image_data"]["size"]])
    return verdicts


class Tally:
    def __init__(self):
        self.counts = {}
        self.disagreements = []

    def compare(self, zvinspect, group, items):
        """items: (path, reference verdict); compared in batches of one run each."""
        self.counts.setdefault(group, (0, 0, 0))
        for start in range(0, len(items), 200):
            batch = items[start:start + 200]
            for (path, theirs), mine in zip(batch, ours(zvinspect, [p for p, _ in batch])):
                total, agree, rejected = self.counts[group]
                self.counts[group] = (total + 1, agree + (mine == theirs), rejected + (theirs == "error"))
                if mine != theirs:
                    self.disagreements.append(f"{group}: {path}: zvinspect {mine}, zlib {theirs}")


def corrupt(data, rng, low, high):
    """Two bit flips and two truncations of data[low:high]."""
    copies = []
    for _ in range(2):
        at = rng.randrange(low, high)
        flipped = bytearray(data)
        flipped[at] ^= 1 << rng.randrange(8)
        copies.append(("flip", bytes(flipped)))
    for _ in range(2):
        copies.append(("cut", data[:rng.randrange(low, high)]))
    return copies


def png_fix_crcs(data):
    out = bytearray(data)
    for at, kind, n in png_chunks(data):
        out[at + 8 + n:at + 12 + n] = struct.pack(">I", zlib.crc32(bytes(out[at + 4:at + 8 + n])))
    return bytes(out)


def png_corrupt(data, rng):
    """Bit flips inside the IDAT data with the CRCs made right, and the zlib stream cut short."""
    idats = [(at, n) for at, kind, n in png_chunks(data) if kind == b"IDAT"]
    copies = []
    for _ in range(2):
        at, n = rng.choice(idats)
        flipped = bytearray(data)
        flipped[at + 8 + rng.randrange(n)] ^= 1 << rng.randrange(8)
        copies.append(("flip", png_fix_crcs(bytes(flipped))))
    at, n = idats[-1]
    keep = rng.randrange(n)
    cut = data[:at] + struct.pack(">I", keep) + data[at + 4:at + 8 + keep] + b"\0\0\0\0" + data[at + 12 + n:]
    copies.append(("cut", png_fix_crcs(cut)))
    return copies


def main():
    zvinspect, workdir = sys.argv[1], sys.argv[2]
    every = int(sys.argv[sys.argv.index("--every") + 1]) if "--every" in sys.argv else 1
    corrupt_every = int(sys.argv[sys.argv.index("--corrupt") + 1]) if "--corrupt" in sys.argv else 10
    seed = int(sys.argv[sys.argv.index("--seed") + 1]) if "--seed" in sys.argv else 25
    rng = random.Random(seed)
    started = time.monotonic()
    tally = Tally()

    gz = sorted(os.path.join(root, name) for root, _, names in os.walk("/usr/share") for name in names
                if name.endswith(".gz") and os.path.isfile(os.path.join(root, name))
                and not os.path.islink(os.path.join(root, name)))
    gz = gz[::every]
    items, damaged = [], []
    for number, path in enumerate(gz):
        with open(path, "rb") as handle:
            data = handle.read()
        items.append((path, gzip_reference(data)))
        if number % corrupt_every == 0 and 20 < len(data) <= (1 << 20):
            for kind, copy in corrupt(data, rng, 10, len(data)):
                copy_path = os.path.join(workdir, f"damaged{len(damaged)}-{kind}.gz")
                with open(copy_path, "wb") as handle:
                    handle.write(copy)
                damaged.append((copy_path, gzip_reference(copy)))
    tally.compare(zvinspect, "gzip files", items)
    tally.compare(zvinspect, "corrupted gzip copies", damaged)
    for path, _ in damaged:
        os.remove(path)

    location = importlib.util.spec_from_file_location("compare_tools", os.path.join(HERE, "compare-tools.py"))
    tools = importlib.util.module_from_spec(location)
    location.loader.exec_module(tools)
    sys.path.insert(0, HERE)
    items, damaged = [], []
    for number, case in enumerate(tools.PNG_CASES):
        width, height, colour, depth, interlace, texts, parts = case
        data = tools.png_image(width, height, colour, depth, interlace, texts, parts)
        expected = expected_png_length(width, height, colour, depth, interlace, tools)
        path = os.path.join(workdir, f"zlib-image{number}.png")
        with open(path, "wb") as handle:
            handle.write(data)
        items.append((path, png_reference(data, expected)))
        for copy_number in range(4):
            for index, (kind, copy) in enumerate(png_corrupt(data, rng)):
                copy_path = os.path.join(workdir, f"zlib-image{number}-{copy_number}-{index}-{kind}.png")
                with open(copy_path, "wb") as handle:
                    handle.write(copy)
                damaged.append((copy_path, png_reference(copy, expected)))
    tally.compare(zvinspect, "PNG images", items)
    tally.compare(zvinspect, "corrupted PNG copies", damaged)

    for line in tally.disagreements:
        print("DISAGREE " + line)
    for group, (total, agree, rejected) in tally.counts.items():
        print(f"zlib: {group}: {agree} of {total} agree ({rejected} rejected by zlib)")
    print(f"zlib: {time.monotonic() - started:.1f} s")
    return 1 if tally.disagreements or not tally.counts else 0


def expected_png_length(width, height, colour, depth, interlace, tools):
    bits = tools.PNG_CHANNELS[colour] * depth

    def rows(w, h):
        return 0 if w == 0 or h == 0 else h * ((w * bits + 7) // 8 + 1)

    if not interlace:
        return rows(width, height)
    return sum(rows((width - x0 + dx - 1) // dx if width > x0 else 0, (height - y0 + dy - 1) // dy if height > y0 else 0)
               for x0, y0, dx, dy in tools.ADAM7)


if __name__ == "__main__":
    sys.exit(main())
