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
an "error"), and an error at the same places: its "offset" is the input place
and its "decompressed" (0 when absent) the output place.

The input place of a data error is the file offset of the last byte of the
shortest prefix of the stream (a member's bytes from its magic on; the IDAT
data joined, mapped back to the file) on which zlib raises an error rather than
waiting for more input: the byte in which the fault becomes known. It is found
by a binary search over prefix lengths; that relies on a prefix being rejected
once a shorter one is, which each search checks at two more lengths. This gives
the places of header faults (at the last byte of the field zlib checks: the
two magic bytes, the method and flags bytes together, the header CRC), of bad
deflate data (the byte holding the last bit read when the stream is known to
be bad), and of the trailers (the last byte of the CRC-32, of the length, of
the Adler-32). Faults zlib does not judge have these places: a stream cut
short, the end of the file (of the IDAT data); zero padding after the last
gzip member followed by other bytes, the first byte that is not zero; IDAT
data after the zlib stream, its first byte; image data of the wrong length,
the first byte of the IDAT data. The output place is the bytes zlib decoded
from that stream (member) before the fault: from the prefix one byte shorter,
then from the last byte an output byte at a time up to the error, so that
nothing decoded from the last byte is lost with the exception; for a stream
cut short, everything it decoded; for the faults after a stream, its whole
size. Files: every .gz under /usr/share (or one in --every of them), the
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


def rejects(stream, wbits, length):
    """Whether zlib raises an error on the first `length` bytes of `stream`."""
    try:
        zlib.decompressobj(wbits).decompress(stream[:length])
    except zlib.error:
        return True
    return False


NOT_MONOTONE = []  # streams on which the binary search's assumption failed


def zlib_place(stream, wbits, rng):
    """For a stream zlib rejects: (the index of the byte at which it raises the
    error, the bytes it decoded before it)."""
    low, high = 0, len(stream)  # low accepted (or only incomplete), high rejected
    while high - low > 1:
        middle = (low + high) // 2
        if rejects(stream, wbits, middle):
            high = middle
        else:
            low = middle
    for length in (rng.randrange(0, high), rng.randrange(high, len(stream) + 1)):
        if rejects(stream, wbits, length) != (length >= high):
            NOT_MONOTONE.append(f"zlib rejects a prefix of {high} bytes but {'not' if length > high else 'also'} "
                                f"one of {length}")
    d = zlib.decompressobj(wbits)
    decoded = len(d.decompress(stream[:high - 1]))
    tail = stream[high - 1:high]
    for _ in range(1 << 20):
        try:
            decoded += len(d.decompress(tail, 1))
        except zlib.error:
            break
        tail = d.unconsumed_tail
    return high - 1, decoded


def gzip_reference(data, checks):
    sizes, pos = [], 0
    while True:
        if sizes:
            rest = data[pos:]
            if not rest.strip(b"\0"):
                return sizes
            if rest[0] == 0:
                return ("error", pos + len(rest) - len(rest.lstrip(b"\0")), 0)
        d = zlib.decompressobj(31)
        try:
            size = len(d.decompress(data[pos:])) + len(d.flush())
        except zlib.error:
            at, decoded = zlib_place(data[pos:], 31, checks)
            return ("error", pos + at, decoded)
        if not d.eof:
            return ("error", len(data), size)
        sizes.append(size)
        pos = len(data) - len(d.unused_data)


def png_chunks(data):
    pos, chunks = 8, []
    while pos + 12 <= len(data):
        length = struct.unpack(">I", data[pos:pos + 4])[0]
        chunks.append((pos, data[pos + 4:pos + 8], length))
        pos += 12 + length
    return chunks


def png_reference(data, expected, checks):
    idats = [(at + 8, n) for at, kind, n in png_chunks(data) if kind == b"IDAT"]
    stream = b"".join(data[at:at + n] for at, n in idats)

    def file_offset(index):
        for at, n in idats:
            if index < n:
                return at + index
            index -= n
        return idats[-1][0] + idats[-1][1]

    d = zlib.decompressobj(15)
    try:
        size = len(d.decompress(stream)) + len(d.flush())
    except zlib.error:
        at, decoded = zlib_place(stream, 15, checks)
        return ("error", file_offset(at), decoded)
    if not d.eof:
        return ("error", file_offset(len(stream)), size)
    if d.unused_data:
        return ("error", file_offset(len(stream) - len(d.unused_data)), size)
    if size != expected:
        return ("error", idats[0][0], size)
    return [size]


def ours(zvinspect, paths):
    """zvinspect's verdict for each path: the sizes, or ("error", offset, bytes decompressed before it)."""
    result = subprocess.run([zvinspect, "--json", "--", *paths], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=600)
    reports = json.loads(result.stdout.decode("utf-8", errors="replace"))
    if len(paths) == 1:
        reports = [reports]
    verdicts = []
    for report in reports:
        if "error" in report:
            error = report["error"]
            verdicts.append(("error", error.get("offset"), error.get("decompressed", 0)))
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
        self.counts.setdefault(group, (0, 0, 0, 0))
        for start in range(0, len(items), 200):
            batch = items[start:start + 200]
            for (path, theirs), mine in zip(batch, ours(zvinspect, [p for p, _ in batch])):
                total, agree, rejected, placed = self.counts[group]
                both = isinstance(mine, tuple) and isinstance(theirs, tuple)
                self.counts[group] = (total + 1, agree + (isinstance(mine, tuple) == isinstance(theirs, tuple)
                                                          and (both or mine == theirs)),
                                      rejected + isinstance(theirs, tuple), placed + (both and mine == theirs))
                if mine != theirs:
                    what = "places" if both else "verdicts"
                    self.disagreements.append(f"{group}: {path}: {what}: zvinspect {mine}, zlib {theirs}")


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
    checks = random.Random(seed + 1)  # the monotonicity checks' lengths, apart from the sample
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
        items.append((path, gzip_reference(data, checks)))
        if number % corrupt_every == 0 and 20 < len(data) <= (1 << 20):
            for kind, copy in corrupt(data, rng, 10, len(data)):
                copy_path = os.path.join(workdir, f"damaged{len(damaged)}-{kind}.gz")
                with open(copy_path, "wb") as handle:
                    handle.write(copy)
                damaged.append((copy_path, gzip_reference(copy, checks)))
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
        items.append((path, png_reference(data, expected, checks)))
        for copy_number in range(4):
            for index, (kind, copy) in enumerate(png_corrupt(data, rng)):
                copy_path = os.path.join(workdir, f"zlib-image{number}-{copy_number}-{index}-{kind}.png")
                with open(copy_path, "wb") as handle:
                    handle.write(copy)
                damaged.append((copy_path, png_reference(copy, expected, checks)))
    tally.compare(zvinspect, "PNG images", items)
    tally.compare(zvinspect, "corrupted PNG copies", damaged)

    for line in tally.disagreements + NOT_MONOTONE:
        print("DISAGREE " + line)
    for group, (total, agree, rejected, placed) in tally.counts.items():
        print(f"zlib: {group}: {agree} of {total} verdicts agree ({rejected} rejected by zlib); "
              f"the places of {placed} of {rejected} errors agree")
    print(f"zlib: {time.monotonic() - started:.1f} s")
    return 1 if tally.disagreements or NOT_MONOTONE or not tally.counts else 0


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
