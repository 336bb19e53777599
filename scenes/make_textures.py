#!/usr/bin/env python3
"""Writes the texture files of textured.json into textures/: small images of 8 x 8 blocks of one colour each, so that
an exported image can be compared with its source block by block, also after lossy encoding."""
import pathlib
import struct
import zlib

SIZE, BLOCK = 32, 8


def block_image(colour_of):
    """Rows of pixels; colour_of(bx, by) gives the block's pixel as a tuple."""
    return [[colour_of(x // BLOCK, y // BLOCK) for x in range(SIZE)] for y in range(SIZE)]


def write_png(path, rows):
    """8-bit PNG: grey for 1-tuples, RGB for 3-tuples, RGBA for 4-tuples."""
    components = len(rows[0][0])
    colour_type = {1: 0, 3: 2, 4: 6}[components]
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, colour_type, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
                     chunk(b"IEND", b""))


def write_tga(path, rows):
    """Uncompressed 24-bit TGA, top row first."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, len(rows[0]), len(rows), 24, 0x20)
    path.write_bytes(header + bytes(c for row in rows for (r, g, b) in row for c in (b, g, r)))


def main():
    folder = pathlib.Path(__file__).with_name("textures")
    folder.mkdir(exist_ok=True)
    palette = [(200, 100, 50), (20, 60, 220), (240, 240, 40), (30, 160, 90)]
    write_png(folder / "paint.png", block_image(lambda bx, by: palette[(bx + by) % 4]))
    # Alpha from the grey of its pixels: rows of blocks from clear to opaque.
    write_png(folder / "mask.png", block_image(lambda bx, by: (40 + 70 * by,)))
    write_png(folder / "rough.png", block_image(lambda bx, by: (30 + 60 * bx, 20, 10)))
    write_tga(folder / "metal.tga", block_image(lambda bx, by: (50 + 60 * by,) * 3))
    write_png(folder / "normal.png", block_image(lambda bx, by: (128 + 20 * (bx - 2), 128 + 20 * (by - 2), 250)))
    write_png(folder / "glow.png", block_image(lambda bx, by: (250, 120 + 30 * bx, 30 * by)))
    # An alpha channel of its own, which an occlusion image does not keep.
    write_png(folder / "occlusion.png", block_image(lambda bx, by: (100 + 40 * bx,) * 3 + (128,)))


if __name__ == "__main__":
    main()
