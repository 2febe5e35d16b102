"""Image files for the "ocr" process tests that ImageMagick will not make (its policy caps a side at
16000 pixels and the pixel count), written with the standard library only.

  ocr_images.py gif OUT WIDTH HEIGHT
      a one-colour GIF, LZW-coded the way giflib codes it: runs of one colour grow by a pixel a
      code, so a huge image takes a few hundred kilobytes (a decompression bomb).
  ocr_images.py strip OUT WIDTH HEIGHT PIECE.pgm X Y [PIECE.pgm X Y ...]
      a white grey-scale PNG with 8-bit binary PGM pieces pasted at their places.
"""
import struct
import sys
import zlib


def gif(out, w, h):
    data = bytearray()
    state = {"acc": 0, "nbits": 0, "bits": 3, "running": 6, "longest": 1}

    def put(code):
        state["acc"] |= code << state["nbits"]
        state["nbits"] += state["bits"]
        while state["nbits"] >= 8:
            data.append(state["acc"] & 0xFF)
            state["acc"] >>= 8
            state["nbits"] -= 8
        if state["running"] >= (1 << state["bits"]) and code <= 4095:
            state["bits"] += 1

    def reset():
        state.update(bits=3, running=6, longest=1)

    clear, end = 4, 5  # two-bit colour indices
    put(clear)
    left = w * h
    while left > 0:
        n = min(state["longest"], left)
        # the run of n pixels: colour 0 itself, or the code added for that length
        put(0 if n == 1 else state["running"] - state["longest"] + n - 1)
        left -= n
        if left == 0:
            break
        if state["running"] >= 4095:
            put(clear)
            reset()
        else:
            state["running"] += 1
            if n == state["longest"]:
                state["longest"] = n + 1
    put(end)
    if state["nbits"]:
        data.append(state["acc"] & 0xFF)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
    head = b"GIF89a" + struct.pack("<HHBBB", w, h, 0x91, 0, 0) + b"\xff\xff\xff" * 4
    image = b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x02" + blocks + b"\x00"
    open(out, "wb").write(head + image + b"\x3b")


def pgm(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P5" or fields[3] != b"255":
        sys.exit(path + ": not an 8-bit binary PGM")
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[at + 1:at + 1 + w * h]


def strip(out, w, h, pieces):
    rows = [bytearray(b"\xff" * w) for _ in range(h)]
    for i in range(0, len(pieces), 3):
        pw, ph, pixels = pgm(pieces[i])
        x, y = int(pieces[i + 1]), int(pieces[i + 2])
        for r in range(ph):
            rows[y + r][x:x + pw] = pixels[r * pw:(r + 1) * pw]

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    open(out, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) +
                          chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    if sys.argv[1] == "gif":
        gif(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        strip(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5:])
