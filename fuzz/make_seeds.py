#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus: small files of each variant the
readers know, made here byte by byte. Run from the repository's root."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def save(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def bmp(width, height, bits, pixels, palette=b"", compression=0, masks=b"", header=40):
    info = struct.pack("<IiiHHIIiiII", header, width, height, 1, bits, compression, len(pixels),
                       2835, 2835, len(palette) // 4, 0)
    info += masks
    info += b"\0" * (header - len(info)) if header > len(info) else b""
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def rows(width, height, bits):
    stride = (width * bits + 31) // 32 * 4
    return bytes((x * 7 + y * 13) & 0xFF for y in range(height) for x in range(stride))


def palette(n):
    return b"".join(bytes([i * 37 & 255, i * 91 & 255, i * 53 & 255, 0]) for i in range(n))


def png(width, height, colour_type, depth, raw_rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    data = b"".join(b"\0" + r for r in raw_rows)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(data)) + chunk(b"IEND", b"")


def icon(kind, entries):
    """entries: (width, height, hotspot_x, hotspot_y, image bytes)"""
    out = struct.pack("<HHH", 0, kind, len(entries))
    offset = 6 + 16 * len(entries)
    for w, h, hx, hy, data in entries:
        out += struct.pack("<BBBBHHII", w & 255, h & 255, 0, 0, hx, hy, len(data), offset)
        offset += len(data)
    return out + b"".join(e[4] for e in entries)


def dib_for_icon(side, bits, pal=b""):
    xor = rows(side, side, bits)
    mask = bytes(((side + 31) // 32 * 4) * side)
    info = struct.pack("<IiiHHIIiiII", 40, side, side * 2, 1, bits, 0, len(xor) + len(mask), 0, 0,
                       len(pal) // 4, 0)
    return info + pal + xor + mask


def main():
    bmps = {
        "pal1.bmp": bmp(9, 5, 1, rows(9, 5, 1), palette(2)),
        "pal4.bmp": bmp(7, 4, 4, rows(7, 4, 4), palette(16)),
        "pal8-topdown.bmp": bmp(5, -3, 8, rows(5, 3, 8), palette(256)),
        "rle8.bmp": bmp(6, 3, 8, bytes([3, 1, 0, 3, 4, 5, 6, 0, 0, 2, 2, 0, 1, 6, 9, 0, 1]), palette(10), 1),
        "rle4.bmp": bmp(6, 2, 4, bytes([4, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 1]), palette(16), 2),
        "rgb565.bmp": bmp(4, 3, 16, rows(4, 3, 16), b"", 3, struct.pack("<III", 0xF800, 0x07E0, 0x001F)),
        "rgb24.bmp": bmp(5, 4, 24, rows(5, 4, 24)),
        "argb32-v5.bmp": bmp(3, 3, 32, rows(3, 3, 32), b"", 3,
                             struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000), 124),
    }
    for name, data in bmps.items():
        save("bmp_fuzzer", name, data)
        save("picture_fuzzer", name, data)
    save("picture_fuzzer", "rgb8.png", png(3, 2, 2, 8, [bytes(range(9)), bytes(range(9, 18))]))
    save("picture_fuzzer", "grey16.png", png(2, 2, 0, 16, [b"\x12\x34\xff\x00", b"\x00\x01\x80\x80"]))
    save("picture_fuzzer", "rgba8.png", png(2, 1, 6, 8, [bytes([1, 2, 3, 4, 250, 251, 252, 0])]))
    save("picture_fuzzer", "pal.ppm", b"P6\n3 2\n255\n" + bytes(range(18)))
    icons = {
        "32bit.ico": icon(1, [(16, 16, 1, 32, dib_for_icon(16, 32))]),
        "8bit-two-sizes.ico": icon(1, [(8, 8, 1, 8, dib_for_icon(8, 8, palette(256))),
                                       (16, 16, 1, 8, dib_for_icon(16, 4, palette(16)))]),
        "1bit.cur": icon(2, [(32, 32, 5, 7, dib_for_icon(32, 1, palette(2)))]),
        "png.ico": icon(1, [(2, 1, 1, 32, png(2, 1, 6, 8, [bytes([1, 2, 3, 4, 250, 251, 252, 0])]))]),
    }
    for name, data in icons.items():
        save("iconfile_fuzzer", name, data)
    # LZW strips: a layout byte (samples, depth, predictor, byte order), a
    # width, then rows; flat runs and a ramp reach both the hit and miss paths.
    save("lzw_fuzzer", "rgb8-predictor.bin", bytes([0x09, 7, 0]) + bytes((i * 5) & 0xFF for i in range(21 * 9)))
    save("lzw_fuzzer", "grey16-flat.bin", bytes([0x14, 31, 0]) + bytes(64 * 12))
    runs = b"".join(bytes([n % 4 * 60]) * n for n in range(1, 61))
    save("lzw_fuzzer", "grey8-runs.bin", bytes([0x00, 199, 0]) + runs[: len(runs) // 200 * 200])
    # Long strings: RGB rows repeating a 32-byte gradient, shifted 7 bytes a
    # row (after the predictor 29 bytes of one difference, 3 of another);
    # and a white page with dark, grey-edged specks of text.
    gradient = bytes((i + 7 * y) % 32 * 5 for y in range(12) for i in range(64 * 3))
    save("lzw_fuzzer", "rgb8-repeating-gradient.bin", bytes([0x09, 63, 0]) + gradient)
    page = bytearray(b"\xff" * (100 * 3 * 16))
    for y in range(5, 12):
        for x in range(10, 90):
            if (x * 7 + y * 3) % 11 < 3:
                page[(y * 100 + x) * 3:(y * 100 + x) * 3 + 3] = bytes([20 + (x * y) % 150] * 3)
    save("lzw_fuzzer", "rgb8-white-page.bin", bytes([0x09, 99, 0]) + bytes(page))
    # Rows repeating a 53-byte tile of noise, each starting somewhere else in
    # it, long enough for the encoder to change its way of matching.
    tile = bytes((i * 2654435761 >> 13) & 0xFF for i in range(53))
    shifted = b"".join(bytes(tile[(i + y * 29 % 53) % 53] for i in range(128 * 3)) for y in range(40))
    save("lzw_fuzzer", "rgb8-shifted-tile.bin", bytes([0x09, 127, 0]) + shifted)


if __name__ == "__main__":
    main()
