#!/usr/bin/env python3
"""Writes small seed files for the BMP fuzzer into fuzz/corpus/bmp_fuzzer: one per
variant whose decoder the generic corpus may not reach (OS/2 RLE24, Huffman
1D in each row framing, 64-bit pixels, bitmap arrays, icon DIBs). Run it
from anywhere; the files are committed, so this only documents them."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "bmp_fuzzer")


def bmp(header, palette=b"", pixels=b"", reserved=0):
    offset = 14 + len(header) + len(palette)
    body = header + palette + pixels
    return b"BM" + struct.pack("<IHHI", 14 + len(body), reserved, 0, offset) + body


def os2_header(width, height, bits, compression, size_image=0):
    h = struct.pack("<IiiHHII", 64, width, height, 1, bits, compression, size_image)
    return h + bytes(64 - len(h))


def info_header(width, height, bits, compression=0, clr_used=0):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, 0, 0, 0, clr_used, 0)


def bits_to_bytes(text):
    text = text.replace(" ", "")
    text += "0" * (-len(text) % 8)
    return bytes(int(text[i:i + 8], 2) for i in range(0, len(text), 8))


def seeds():
    mono = b"\xff\xff\xff\x00\x00\x00\x00\x00"
    yield "rle24.bmp", bmp(os2_header(3, 2, 24, 4), pixels=bytes(
        [0, 3, 10, 11, 12, 20, 21, 22, 30, 31, 32, 0, 0, 0,
         1, 40, 41, 42, 0, 2, 1, 0, 1, 50, 51, 52, 0, 1]))
    # White 4 / white 0, black 4: rows packed, byte-aligned, and with EOLs.
    yield "huffman-packed.bmp", bmp(os2_header(4, 2, 1, 3), mono, bits_to_bytes("1011 00110101 011"))
    yield "huffman-aligned.bmp", bmp(os2_header(4, 2, 1, 3), mono,
                                     bits_to_bytes("1011 0000 00110101 011"))
    yield "huffman-eol.bmp", bmp(os2_header(12, 2, 1, 3), mono, bits_to_bytes(
        "000000000001 0111 10 1111 000000000001 00110101 000101 0111 11"))
    px64 = b"".join(struct.pack("<hhhh", *p) for p in
                    [(0, 4096, 8192, 8192), (12000, -5, 25, 4096), (26, 2048, 0, 0)])
    yield "rgba64.bmp", bmp(info_header(3, 1, 64), pixels=px64 + bytes(0))
    first = bmp(info_header(2, 1, 8, clr_used=2), b"\x01\x02\x03\x00\x04\x05\x06\x00", b"\x01\x00\x00\x00")
    second = bmp(info_header(1, 1, 24), pixels=b"\x09\x08\x07\x00")
    array = b""
    files = [first, second]
    for i, f in enumerate(files):
        at = len(array)
        f = f[:10] + struct.pack("<I", struct.unpack_from("<I", f, 10)[0] + at + 14) + f[14:]
        nxt = at + 14 + len(f) if i + 1 < len(files) else 0
        array += b"BA" + struct.pack("<IIHH", 14, nxt, 0, 0) + f
    yield "array.bmp", array
    # An icon DIB (doubled height, AND mask) behind a file header whose byte
    # 6 asks the fuzzer for both icon options.
    dib_pixels = bytes([1, 2, 3, 0, 4, 5, 6, 255]) + bytes([0x40, 0, 0, 0])
    yield "icon-dib.bmp", bmp(info_header(2, 2, 32), pixels=dib_pixels, reserved=3)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
