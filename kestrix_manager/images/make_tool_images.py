#!/usr/bin/env python3
"""Draws the shell's 24x24 tool images as XPM sources (256-colour palette, two
characters per pixel, magenta #ff00ff first: the transparent background).
Run from this folder: python3 make_tool_images.py"""
import math

W = H = 24
CODES = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP"  # 42 x 42 >= 256 codes (no '"' or '\\')


def palette(used):
    cols = ["#ff00ff"] + [c for c in used if c != "#ff00ff"]
    v = 0
    while len(cols) < 256:  # fill the rest with an unused grey ramp
        c = "#%02x%02x%02x" % (v, v, (v + 1) % 256)
        v += 1
        if c not in cols:
            cols.append(c)
    return cols


def code(i):
    return CODES[i // len(CODES)] + CODES[i % len(CODES)]


def write(name, pixels):
    used = []
    for row in pixels:
        for c in row:
            if c not in used:
                used.append(c)
    cols = palette(used)
    index = {c: i for i, c in enumerate(cols)}
    lines = ['"    24    24      256            2"']
    lines += ['"%s c %s"' % (code(i), c) for i, c in enumerate(cols)]
    lines += ['"' + "".join(code(index[c]) for c in row) + '"' for row in pixels]
    with open(name + ".xpm", "w") as f:
        f.write("/* XPM */\n")
        f.write("static const char* const %s_xpm[] = {\n" % name)
        f.write(",\n".join(lines))
        f.write("};\n")


def canvas():
    return [["#ff00ff"] * W for _ in range(H)]


def fill(px, pred, colour):
    for y in range(H):
        for x in range(W):
            if pred(x + 0.5, y + 0.5):
                px[y][x] = colour


def connect():
    px = canvas()
    # cable from the bottom, plug body, two pins
    fill(px, lambda x, y: 10.5 <= x <= 13.5 and y >= 16, "#3c3c3c")
    fill(px, lambda x, y: 6 <= x <= 18 and 8 <= y <= 17, "#2e8b57")
    fill(px, lambda x, y: 7 <= x <= 17 and 9 <= y <= 16 and (x - 12) ** 2 + (y - 12.5) ** 2 < 4, "#e8f5e9")
    fill(px, lambda x, y: (8 <= x <= 10 or 14 <= x <= 16) and 2 <= y <= 8, "#b0b0b0")
    return px


def eject():
    px = canvas()
    fill(px, lambda x, y: 4 <= y <= 13 and abs(x - 12) <= (y - 4) * 0.9 + 0.5, "#1e5aa8")
    fill(px, lambda x, y: 4 <= x <= 20 and 16 <= y <= 19, "#1e5aa8")
    return px


def device_info():
    px = canvas()
    fill(px, lambda x, y: 5 <= x <= 19 and 2 <= y <= 22, "#404040")
    fill(px, lambda x, y: 7 <= x <= 17 and 4 <= y <= 15, "#2a7fd4")
    fill(px, lambda x, y: 11 <= x <= 13 and (5 <= y <= 6 or 8 <= y <= 14), "#ffffff")
    fill(px, lambda x, y: (x - 12) ** 2 + (y - 19) ** 2 <= 2.5, "#c0c0c0")
    return px


def options():
    px = canvas()

    def gear(x, y):
        dx, dy = x - 12, y - 12
        r = math.hypot(dx, dy)
        a = math.atan2(dy, dx)
        tooth = 9.5 if math.cos(8 * a) > 0.2 else 7.5
        return 3.5 < r <= tooth

    fill(px, gear, "#6b6b6b")
    fill(px, lambda x, y: 3.5 < math.hypot(x - 12, y - 12) <= 5, "#9a9a9a")
    return px


write("connect", connect())
write("eject", eject())
write("device_info", device_info())
write("options", options())
