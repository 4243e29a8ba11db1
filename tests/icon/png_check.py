#!/usr/bin/env python3
"""Checks the bolt icons that bolt-icons writes, with code that shares nothing
with the program: every PNG in the folder must pass pngcheck and decode here
(Python's own zlib, every filter type, every CRC checked), and each icon file
(KIND-SIZE.png) must hold exactly the pixels of the drawing below, worked out
here on its own from the icon's definition in 64-bit floating point.

    png_check.py --tool BOLT_ICONS --folder DIR [--pngcheck PNGCHECK] SIZE...
    png_check.py --crc     prints the CRC-32 of each kind's six tray sizes
"""
import argparse
import math
import os
import shutil
import struct
import subprocess
import sys
import zlib

KINDS = ["idle", "found", "working", "failed"]
TRAY_SIZES = [16, 20, 24, 32, 40, 48]

# ---- the drawing --------------------------------------------------------

S = 0.92 / 44
W = 32 * S
H = 0.92
L = (1 - W) / 2
T = (1 - 0.92) / 2
DESIGN = [(29.5, 2), (8, 27.5), (21.5, 27.5), (17.5, 46), (40, 18.5), (26.5, 18.5)]
BOLT = [(L + (x - 8) * S, T + (y - 2) * S) for x, y in DESIGN]
EDGES = [(BOLT[i], BOLT[i - 1]) for i in range(len(BOLT))]  # (point i, point before it)


def rgb(text):
    return (int(text[1:3], 16) / 255, int(text[3:5], 16) / 255, int(text[5:7], 16) / 255, 1.0)


STOP_A, STOP_B, STOP_C = rgb("#C7B6FF"), rgb("#8B5CF6"), rgb("#5F3DB5")
GREEN, RED = rgb("#22C55E"), rgb("#EF4444")
DOT_X, DOT_Y = 0.78, 0.8


def inside(px, py):
    result = False
    for (xi, yi), (xj, yj) in EDGES:
        if (py < yi) != (py < yj) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
            result = not result
    return result


def distance_to_edges(px, py):
    best = math.inf
    for (xi, yi), (xj, yj) in EDGES:
        dx, dy = xi - xj, yi - yj
        t = ((py - yj) * dy + (px - xj) * dx) / (dy * dy + dx * dx)
        t = min(max(t, 0.0), 1.0)
        ex, ey = px - (xj + dx * t), py - (yj + dy * t)
        best = min(best, math.sqrt(ex * ex + ey * ey))
    return best


def samples(x, y, n):
    return [((x + (j + 0.5) * 0.125) / n, (y + (i + 0.5) * 0.125) / n) for i in range(8) for j in range(8)]


def mix(a, b, c):
    return (a[0] + (b[0] - a[0]) * c, a[1] + (b[1] - a[1]) * c, a[2] + (b[2] - a[2]) * c, 1.0)


def gradient(x, y, n):
    u = ((x + 0.5) / n - L) / W
    v = ((y + 0.5) / n - T) / H
    t = min(max(0.5 * (u + v), 0.0), 1.0)
    return mix(STOP_A, STOP_B, t / 0.55) if t < 0.55 else mix(STOP_B, STOP_C, (t - 0.55) / 0.45)


def over(s, k, d):
    sa = s[3] * k
    ra = d[3] * (1 - sa) + sa
    if ra == 0:
        return (0.0, 0.0, 0.0, 0.0)
    return tuple((d[c] * d[3] * (1 - sa) + s[c] * sa) / ra for c in range(3)) + (ra,)


def byte(v):
    """round(v * 255), halves away from zero (Python's round() goes to even)."""
    x = v * 255
    q = math.floor(x)
    return int(q + 1 if x - q >= 0.5 else q)


def near_dot(px, py, radius):
    dx, dy = px - DOT_X, py - DOT_Y
    return math.sqrt(dx * dx + dy * dy) <= radius


def pixel(kind, x, y, n, half_width):
    pts = samples(x, y, n)
    clear = (0.0, 0.0, 0.0, 0.0)
    if kind in ("found", "working"):
        c = over(gradient(x, y, n), sum(inside(px, py) for px, py in pts) / 64, clear)
    else:
        c = over(STOP_B, sum(distance_to_edges(px, py) <= half_width for px, py in pts) / 64, clear)
    if kind in ("working", "failed"):
        c1 = sum(near_dot(px, py, 0.27) for px, py in pts) / 64
        if c1 > 0:
            c = c[:3] + (c[3] * (1 - c1),)
        c2 = sum(near_dot(px, py, 0.2) for px, py in pts) / 64
        c = over(GREEN if kind == "working" else RED, c2, c)
    return bytes(byte(v) for v in c)


def draw(kind, n):
    half_width = max(0.75, 0.045 * n) / n
    return b"".join(pixel(kind, x, y, n, half_width) for y in range(n) for x in range(n))


# ---- the decoder --------------------------------------------------------

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode(data):
    """(width, height, RGBA bytes) of an 8-bit RGBA PNG; raises on any fault."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    pos, chunks = 8, []
    while pos < len(data):
        if pos + 12 > len(data):
            raise ValueError("truncated chunk at %d" % pos)
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if len(body) != length or zlib.crc32(kind + body) != crc:
            raise ValueError("bad %r chunk" % kind)
        chunks.append((kind, body))
        pos += 12 + length
    names = [k for k, _ in chunks]
    if names[0] != b"IHDR" or names[-1] != b"IEND" or names.count(b"IEND") != 1:
        raise ValueError("chunks out of order: %r" % names)
    width, height, depth, colour, method, filt, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    if (depth, colour, method, filt, interlace) != (8, 6, 0, 0, 0) or width == 0 or height == 0:
        raise ValueError("not 8-bit RGBA: %r" % ((width, height, depth, colour, method, filt, interlace),))
    idat = [i for i, k in enumerate(names) if k == b"IDAT"]
    if not idat or idat != list(range(idat[0], idat[-1] + 1)):
        raise ValueError("IDAT chunks missing or apart")
    raw = zlib.decompress(b"".join(chunks[i][1] for i in idat))
    stride = width * 4
    if len(raw) != height * (stride + 1):
        raise ValueError("%d bytes of rows, %d expected" % (len(raw), height * (stride + 1)))
    out, prev = bytearray(), bytearray(stride)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind] if kind < 5 else None
            if pred is None:
                raise ValueError("filter type %d in row %d" % (kind, y))
            row[i] = (row[i] + pred) & 0xFF
        out += row
        prev = row
    return width, height, bytes(out)


# ---- the check ----------------------------------------------------------

def first_difference(got, want, n):
    for i in range(0, len(want), 4):
        if got[i:i + 4] != want[i:i + 4]:
            return "pixel (%d, %d) is %s, the drawing gives %s" % (
                i // 4 % n, i // 4 // n, tuple(got[i:i + 4]), tuple(want[i:i + 4]))
    return "lengths differ"


def check(args):
    if os.path.isdir(args.folder):
        shutil.rmtree(args.folder)
    subprocess.run([args.tool, args.folder] + [str(s) for s in args.sizes], check=True)
    names = sorted(f for f in os.listdir(args.folder) if f.endswith(".png"))
    expected = ["%s-%d.png" % (k, s) for s in args.sizes for k in KINDS] + ["bolts.png"]
    faults = []
    if sorted(expected) != names:
        faults.append("files written: %s; expected %s" % (names, sorted(expected)))
    if args.pngcheck:
        run = subprocess.run([args.pngcheck, "-q"] + [os.path.join(args.folder, f) for f in names],
                             capture_output=True, text=True)
        if run.returncode != 0:
            faults.append("pngcheck: " + (run.stdout + run.stderr).strip())
    for name in names:
        with open(os.path.join(args.folder, name), "rb") as f:
            try:
                width, height, rgba = decode(f.read())
            except (ValueError, zlib.error, struct.error, IndexError) as err:
                faults.append("%s does not decode: %s" % (name, err))
                continue
        if name == "bolts.png":
            # The four states side by side on an opaque background.
            if width <= height or any(rgba[i] != 255 for i in range(3, len(rgba), 4)):
                faults.append("bolts.png: %dx%d, or not opaque" % (width, height))
            continue
        kind, size = name[:-4].rsplit("-", 1)
        n = int(size)
        want = draw(kind, n)
        if (width, height) != (n, n) or rgba != want:
            faults.append("%s: %dx%d; %s" % (name, width, height, first_difference(rgba, want, n)))
    for fault in faults:
        print("FAIL:", fault)
    if not faults:
        print("%d PNG files decode, %d of them to exactly the drawn icon" % (len(names), len(names) - 1))
    return 1 if faults else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--crc", action="store_true")
    parser.add_argument("--tool")
    parser.add_argument("--folder")
    parser.add_argument("--pngcheck")
    parser.add_argument("sizes", nargs="*", type=int)
    args = parser.parse_args()
    if args.crc:
        for kind in KINDS:
            print("%-8s %08x" % (kind, zlib.crc32(b"".join(draw(kind, n) for n in TRAY_SIZES))))
        return 0
    if not args.tool or not args.folder or not args.sizes:
        parser.error("--tool, --folder and at least one size are needed")
    return check(args)


if __name__ == "__main__":
    sys.exit(main())
