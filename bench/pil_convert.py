"""Converts BMP files to LZW TIFF files with Pillow, one after another.

    pil_convert.py OUT-FOLDER FILE...
"""
import os
import sys

from PIL import Image

Image.MAX_IMAGE_PIXELS = None  # the corpus's large picture is ours, not a bomb

out = sys.argv[1]
for name in sys.argv[2:]:
    stem = os.path.splitext(os.path.basename(name))[0]
    with Image.open(name) as picture:
        picture.save(os.path.join(out, stem + ".tif"), compression="tiff_lzw")
