#!/usr/bin/env python3
"""Draws the USB mode animation of the "not found" dialog: the device's screen going
through Settings -> USB Mode -> 'Morvane / Kestrix Manager'. GIF89a, 240x320, one
256-colour global palette, 9 frames, looping forever.
Run from this folder: python3 make_usb_mode_gif.py"""
import struct

W, H = 240, 320
DELAYS = [120, 80, 100, 80, 80, 80, 100, 80, 200]  # hundredths of a second

# 5x7 glyphs of the letters used.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "/": ["00001", "00010", "00010", "00100", "01000", "01000", "10000"],
    ">": ["01000", "00100", "00010", "00001", "00010", "00100", "01000"],
    " ": ["00000"] * 7,
}

BACKGROUND, BODY, BEZEL, SCREEN, ROW, HILITE, TEXT, HITEXT, TITLE, OK = range(10)
COLOURS = [(240, 240, 240), (52, 56, 64), (28, 30, 34), (12, 22, 40), (30, 44, 70),
           (232, 160, 32), (210, 220, 235), (20, 20, 20), (120, 170, 230), (60, 190, 90)]


def palette():
    cols = list(COLOURS)
    v = 0
    while len(cols) < 256:  # the rest of the table: an unused grey ramp
        cols.append((v, v, v))
        v += 1
    return cols


def rect(px, x0, y0, x1, y1, c):
    for y in range(max(0, y0), min(H, y1)):
        row = px[y]
        for x in range(max(0, x0), min(W, x1)):
            row[x] = c


def text(px, x, y, s, c, scale=2):
    for ch in s:
        glyph = FONT[ch]
        for gy, line in enumerate(glyph):
            for gx, bit in enumerate(line):
                if bit == "1":
                    rect(px, x + gx * scale, y + gy * scale, x + (gx + 1) * scale, y + (gy + 1) * scale, c)
        x += 6 * scale


def device():
    px = [[BACKGROUND] * W for _ in range(H)]
    rect(px, 30, 10, 210, 310, BODY)
    rect(px, 40, 24, 200, 230, BEZEL)
    rect(px, 46, 30, 194, 224, SCREEN)
    for i in range(3):  # buttons under the screen
        rect(px, 62 + i * 42, 250, 94 + i * 42, 274, BEZEL)
    return px


MENUS = [
    ("MENU", ["DATALOG", "SETTINGS", "MAPS"]),
    ("SETTINGS", ["DISPLAY", "USB MODE", "UNITS"]),
    ("USB MODE", ["TETHRA", "MORVANE /", "KX MANAGER"]),
]
# (menu, highlighted row) per frame; the last frame confirms the choice.
SCRIPT = [(0, 0), (0, 1), (0, 1), (1, 0), (1, 1), (1, 1), (2, 0), (2, 1), (2, 1)]


def frame(n):
    px = device()
    menu, row = SCRIPT[n]
    title, rows = MENUS[menu]
    rect(px, 46, 30, 194, 52, ROW)
    text(px, 52, 34, title, TITLE)
    for i, label in enumerate(rows):
        y = 64 + i * 40
        selected = i == row or (menu == 2 and row == 1 and i == 2)
        rect(px, 50, y, 190, y + 32, HILITE if selected else ROW)
        text(px, 56, y + 9, label[:11], HITEXT if selected else TEXT)
    if n == len(SCRIPT) - 1:
        rect(px, 100, 196, 140, 216, OK)
    return px


def lzw(indices, min_size=8):
    clear, end = 1 << min_size, (1 << min_size) + 1
    out, bits, nbits = bytearray(), 0, 0
    size = min_size + 1

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 255)
            bits >>= 8
            nbits -= 8

    table = {bytes([i]): i for i in range(clear)}
    nxt = end + 1
    emit(clear)
    w = b""
    for i in indices:
        wc = w + bytes([i])
        if wc in table:
            w = wc
            continue
        emit(table[w])
        if nxt < 4096:
            table[wc] = nxt
            nxt += 1
            if nxt > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear)
            table = {bytes([k]): k for k in range(clear)}
            nxt = end + 1
            size = min_size + 1
        w = bytes([i])
    if w:
        emit(table[w])
    emit(end)
    if nbits:
        out.append(bits & 255)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    return bytes(out) + b"\x00"


def main():
    gif = bytearray(b"GIF89a")
    gif += struct.pack("<HHBBB", W, H, 0xF7, 0, 0)  # global table of 256 colours
    for r, g, b in palette():
        gif += bytes([r, g, b])
    gif += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop forever
    for n, delay in enumerate(DELAYS):
        gif += b"\x21\xF9\x04" + struct.pack("<BHB", 0x04, delay, 0) + b"\x00"
        gif += b"\x2C" + struct.pack("<HHHHB", 0, 0, W, H, 0)
        gif += b"\x08" + sub_blocks(lzw([c for row in frame(n) for c in row]))
    gif += b"\x3B"
    with open("usb_mode.gif", "wb") as f:
        f.write(gif)


if __name__ == "__main__":
    main()
