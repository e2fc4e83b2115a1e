#!/usr/bin/env python3
"""A tiled pyramid of fernhollow-convert served by a real IIIF image server.

Converts a picture made here with --tile and --pyramid, starts iipsrv as a
FastCGI process on a loopback port, asks it through cgi-fcgi for info.json
and for regions at full and reduced size, and compares the JPEG it returns
(decoded by vips) with the source and with a 2 x 2 reduction of the source
computed here. Then vips reads every level of the file and must find the
same pixels exactly (lossless tiles) or nearly (JPEG tiles).

Usage: image_server_test.py FERNHOLLOW_CONVERT
Exits 77 (skipped) when iipsrv, cgi-fcgi or vips is missing.
"""

import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

IIPSRV_PLACES = ["/usr/lib/iipimage-server/iipsrv.fcgi", "/usr/libexec/iipsrv/iipsrv.fcgi"]

# An odd width, so that every level below the full size has a last column
# that is counted twice, and a height that leaves partial tiles.
WIDTH, HEIGHT = 1810, 1000


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(77)


def source_pixel(x, y):
    # Smooth enough for a JPEG round trip to stay close, varied enough that a
    # tile in the wrong place, a swapped channel or a palette gone wrong shows.
    block = ((x // 96) * 7 + (y // 80) * 13) % 5
    return ((x * 255) // WIDTH, (y * 255) // HEIGHT, block * 40 + ((x + y) * 90) // (WIDTH + HEIGHT))


def make_source():
    rows = []
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            r, g, b = source_pixel(x, y)
            row += bytes((r, g, b))
        rows.append(bytes(row))
    return rows  # top row first, RGB


def write_bmp(path, rows):
    stride = (WIDTH * 3 + 3) & ~3
    pad = bytes(stride - WIDTH * 3)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + stride * HEIGHT, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, stride * HEIGHT, 2835, 2835, 0, 0))
        for row in reversed(rows):  # bottom-up, as BMP files usually are
            bgr = bytearray(row)
            bgr[0::3], bgr[2::3] = row[2::3], row[0::3]
            f.write(bytes(bgr) + pad)


def halve(rows, width):
    """The next level: the mean of each 2 x 2, rounded half up; at an odd
    edge the last column or row is counted twice."""
    height = len(rows)
    out = []
    for y in range(0, height, 2):
        a, b = rows[y], rows[min(y + 1, height - 1)]
        row = bytearray()
        for x in range(0, width, 2):
            x2 = min(x + 1, width - 1)
            for c in range(3):
                s = a[3 * x + c] + a[3 * x2 + c] + b[3 * x + c] + b[3 * x2 + c]
                row.append((s + 2) // 4)
        out.append(bytes(row))
    return out, (width + 1) // 2


def crop(rows, x, y, w, h):
    return b"".join(r[3 * x : 3 * (x + w)] for r in rows[y : y + h])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, iipsrv, root, work):
        self.port = free_port()
        env = dict(os.environ, FILESYSTEM_PREFIX=root + "/", LOGFILE=os.path.join(work, "iipsrv.log"),
                   VERBOSITY="1", JPEG_QUALITY="100", MAX_IMAGE_CACHE_SIZE="0")
        self.process = subprocess.Popen([iipsrv, "--bind", f"127.0.0.1:{self.port}"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("iipsrv did not start listening")

    def ask(self, query):
        env = dict(os.environ, QUERY_STRING=f"IIIF={query}", REQUEST_URI=f"/iipsrv.fcgi?IIIF={query}",
                   REQUEST_METHOD="GET", SERVER_NAME="localhost", SERVER_PORT="80", HTTP_HOST="localhost",
                   SCRIPT_NAME="/iipsrv.fcgi")
        answer = subprocess.run(["cgi-fcgi", "-bind", "-connect", f"127.0.0.1:{self.port}"], env=env,
                                capture_output=True, timeout=60, check=True).stdout
        head, _, body = answer.partition(b"\r\n\r\n")
        status = [line for line in head.split(b"\r\n") if line.startswith(b"Status:")]
        if status and not status[0].startswith(b"Status: 200"):
            raise AssertionError(f"{query}: {head.decode(errors='replace')} {body[:200]!r}")
        return body

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def vips_pixels(vips, work, source, name):
    """The pixels of `source` (a file vips reads) as 8-bit RGB bytes."""
    raw = os.path.join(work, name + ".raw")
    subprocess.run([vips, "rawsave", source, raw], check=True, capture_output=True)
    header = subprocess.run(["vipsheader", "-a", source], check=True, capture_output=True, text=True).stdout
    fields = dict(line.split(": ", 1) for line in header.splitlines() if ": " in line)
    size = (int(fields["width"]), int(fields["height"]), int(fields["bands"]))
    with open(raw, "rb") as f:
        return size, f.read()


def differences(got, want):
    assert len(got) == len(want), (len(got), len(want))
    diffs = [abs(a - b) for a, b in zip(got, want)]
    return sum(diffs) / len(diffs), max(diffs)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    convert = sys.argv[1]
    iipsrv = next((p for p in IIPSRV_PLACES if os.access(p, os.X_OK)), shutil.which("iipsrv.fcgi"))
    if not iipsrv:
        skip("iipsrv.fcgi (package iipimage-server) is not installed")
    for tool, package in (("cgi-fcgi", "libfcgi-bin"), ("vips", "libvips-tools"), ("vipsheader", "libvips-tools")):
        if not shutil.which(tool):
            skip(f"{tool} (package {package}) is not installed")
    vips = shutil.which("vips")

    failures = []
    with tempfile.TemporaryDirectory() as work:
        rows = make_source()
        write_bmp(os.path.join(work, "source.bmp"), rows)
        levels = [(rows, WIDTH)]
        while levels[-1][1] > 256 or len(levels[-1][0]) > 256:
            levels.append(halve(*levels[-1]))
        served = os.path.join(work, "served")
        os.mkdir(served)

        # (codec, extra options, tolerance of the mean and of the largest
        # difference for a level read by vips; the server's JPEG adds its own).
        cases = [("lzw", [], (0, 0)), ("zstd", [], (0, 0)), ("jpeg", ["--quality", "95"], (1.5, 24))]
        for codec, extra, (level_mean, level_max) in cases:
            folder = os.path.join(served, codec)
            os.mkdir(folder)
            subprocess.run([convert, "-q", "--pyramid", "--verify", "--compression", codec, *extra, "-o", folder,
                            os.path.join(work, "source.bmp")], check=True)
            tif = os.path.join(folder, "source.tif")

            # libvips reads every level as a page of its own.
            for page, (level_rows, level_width) in enumerate(levels):
                size, pixels = vips_pixels(vips, work, f"{tif}[page={page}]", f"{codec}-{page}")
                if size != (level_width, len(level_rows), 3):
                    failures.append(f"{codec} level {page}: vips finds {size}")
                    continue
                mean, worst = differences(pixels, b"".join(level_rows))
                if mean > level_mean or worst > level_max:
                    failures.append(f"{codec} level {page}: mean difference {mean:.3f}, largest {worst}")
            page_count = subprocess.run(["vipsheader", "-f", "n-pages", tif], capture_output=True, text=True)
            if page_count.stdout.strip() != str(len(levels)):
                failures.append(f"{codec}: vips counts {page_count.stdout.strip()} pages, want {len(levels)}")

        server = Server(iipsrv, served, work)
        try:
            for codec, _, (level_mean, _) in cases:
                info = json.loads(server.ask(f"{codec}/source.tif/info.json"))
                tiles = info["tiles"][0]
                want = {"width": WIDTH, "height": HEIGHT, "tile": (256, 256), "scaleFactors": [1, 2, 4, 8]}
                got = {"width": info["width"], "height": info["height"], "tile": (tiles["width"], tiles["height"]),
                       "scaleFactors": tiles["scaleFactors"]}
                if got != want:
                    failures.append(f"{codec} info.json: {got}, want {want}")

                # Regions that fall on the tiles of a level, at full size and
                # at a half and a quarter, and one across the ragged edges.
                regions = [(0, 0, 512, 512, 0), (768, 256, 512, 512, 1), (1024, 0, 786, 1000, 2),
                           (1300, 744, 510, 256, 0)]
                for x, y, w, h, level in regions:
                    scale = 1 << level
                    sw, sh = -(-w // scale), -(-h // scale)
                    jpeg = server.ask(f"{codec}/source.tif/{x},{y},{w},{h}/{sw},{sh}/0/default.jpg")
                    path = os.path.join(work, f"region-{codec}-{x}-{y}-{level}.jpg")
                    with open(path, "wb") as f:
                        f.write(jpeg)
                    size, pixels = vips_pixels(vips, work, path, f"region-{codec}-{x}-{y}-{level}")
                    if size != (sw, sh, 3):
                        failures.append(f"{codec} region {x},{y},{w},{h} at 1/{scale}: size {size}")
                        continue
                    want_pixels = crop(levels[level][0], x // scale, y // scale, sw, sh)
                    mean, worst = differences(pixels, want_pixels)
                    # The server sends JPEG at quality 100 with its colour
                    # halved: within a step or two on average, more where the
                    # blocks' sharp edges lie close (at a quarter). A tile out
                    # of place or colours gone wrong differ by tens.
                    if mean > level_mean + 3 or worst > 64:
                        failures.append(f"{codec} region {x},{y},{w},{h} at 1/{scale}: "
                                        f"mean difference {mean:.3f}, largest {worst}")
        finally:
            server.stop()

    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("served and read back: info.json, regions at 1, 1/2 and 1/4, every level through vips")


if __name__ == "__main__":
    main()
