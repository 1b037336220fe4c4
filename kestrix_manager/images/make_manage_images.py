#!/usr/bin/env python3
"""Draws the Manage page's images as XPM sources (256-colour palette, two characters
per pixel): the page tool and the buttons (24x24, the browse button 16x16) on magenta
#ff00ff, the list images (16x16) on white, each background colour first.
Run from this folder: python3 make_manage_images.py"""
import math

CODES = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP"


def code(i):
    return CODES[i // len(CODES)] + CODES[i % len(CODES)]


def write(name, px, bg):
    n = len(px)
    used = [bg] + [c for row in px for c in row]
    cols = []
    for c in used:
        if c not in cols:
            cols.append(c)
    v = 0
    while len(cols) < 256:
        c = "#%02x%02x%02x" % (v, (v + 7) % 256, (v + 1) % 256)
        v += 1
        if c not in cols:
            cols.append(c)
    index = {c: i for i, c in enumerate(cols)}
    lines = ['"    %d    %d      256            2"' % (n, n)]
    lines += ['"%s c %s"' % (code(i), c) for i, c in enumerate(cols)]
    lines += ['"' + "".join(code(index[c]) for c in row) + '"' for row in px]
    with open(name + ".xpm", "w") as f:
        f.write("/* XPM */\n")
        f.write("static const char* const %s_xpm[] = {\n" % name)
        f.write(",\n".join(lines))
        f.write("};\n")


def canvas(n, bg):
    return [[bg] * n for _ in range(n)]


def fill(px, pred, colour):
    n = len(px)
    for y in range(n):
        for x in range(n):
            if pred(x + 0.5, y + 0.5):
                px[y][x] = colour


M, WHITE = "#ff00ff", "#ffffff"


def wrench():
    px = canvas(24, M)
    fill(px, lambda x, y: math.hypot(x - 12, y - 12) <= 11, "#2a6fb0")
    fill(px, lambda x, y: abs((x - 12) - (y - 12)) <= 1.6 and 6 <= x <= 18, "#e8e8e8")
    fill(px, lambda x, y: math.hypot(x - 7.5, y - 7.5) <= 3.5, "#e8e8e8")
    fill(px, lambda x, y: math.hypot(x - 6, y - 6) <= 1.8, "#2a6fb0")
    return px


def floppy():
    px = canvas(24, M)
    fill(px, lambda x, y: 3 <= x <= 21 and 3 <= y <= 21, "#2f4f7f")
    fill(px, lambda x, y: 7 <= x <= 17 and 3 <= y <= 9, "#d0d0d0")
    fill(px, lambda x, y: 6 <= x <= 18 and 13 <= y <= 21, "#f4f4f4")
    fill(px, lambda x, y: 11 <= x <= 13 and 11 <= y <= 16, "#c62828")
    fill(px, lambda x, y: 16 <= y <= 20 and abs(x - 12) <= (20 - y) * 0.9 + 0.4, "#c62828")
    return px


def bin_():
    px = canvas(24, M)
    fill(px, lambda x, y: 5 <= x <= 19 and 5 <= y <= 7, "#555555")
    fill(px, lambda x, y: 10 <= x <= 14 and 3 <= y <= 5, "#555555")
    fill(px, lambda x, y: 6 + (y - 8) * 0.1 <= x <= 18 - (y - 8) * 0.1 and 8 <= y <= 21, "#7a7a7a")
    fill(px, lambda x, y: 8 <= y <= 20 and any(abs(x - c) <= 0.6 for c in (9, 12, 15)), "#c8c8c8")
    return px


def up_arrow():
    px = canvas(24, M)
    fill(px, lambda x, y: math.hypot(x - 12, y - 12) <= 10.5, "#2e8b57")
    fill(px, lambda x, y: 5 <= y <= 12 and abs(x - 12) <= (y - 5) + 0.5, "#ffffff")
    fill(px, lambda x, y: 10 <= x <= 14 and 12 <= y <= 19, "#ffffff")
    return px


def camera():
    px = canvas(24, M)
    fill(px, lambda x, y: 2 <= x <= 22 and 7 <= y <= 20, "#3a3a3a")
    fill(px, lambda x, y: 8 <= x <= 15 and 4 <= y <= 7, "#3a3a3a")
    fill(px, lambda x, y: math.hypot(x - 12, y - 13.5) <= 5, "#9fc5e8")
    fill(px, lambda x, y: math.hypot(x - 12, y - 13.5) <= 2.5, "#1c4587")
    return px


def browse():
    px = canvas(16, M)
    fill(px, lambda x, y: 1 <= x <= 7 and 2 <= y <= 4, "#d9a400")
    fill(px, lambda x, y: 1 <= x <= 14 and 4 <= y <= 13, "#f1c232")
    fill(px, lambda x, y: 2.2 <= math.hypot(x - 9, y - 8) <= 3.6, "#333333")
    fill(px, lambda x, y: abs((x - 12.5) - (y - 11.5)) <= 1 and 11 <= x <= 15 and y <= 16, "#333333")
    return px


def refresh():
    px = canvas(24, M)

    def ring(x, y):
        a = math.degrees(math.atan2(y - 12, x - 12)) % 360
        return 6 <= math.hypot(x - 12, y - 12) <= 9 and not (300 <= a <= 350)
    fill(px, ring, "#1e5aa8")
    fill(px, lambda x, y: 14 <= x <= 21 and 2 <= y <= 9 and x - 14 >= y - 2, "#1e5aa8")
    return px


def zipped():
    px = canvas(24, M)
    fill(px, lambda x, y: 2 <= x <= 10 and 4 <= y <= 7, "#d9a400")
    fill(px, lambda x, y: 2 <= x <= 21 and 7 <= y <= 20, "#f1c232")
    fill(px, lambda x, y: 11 <= x <= 13 and 7 <= y <= 20 and int(y) % 2 == 0, "#444444")
    fill(px, lambda x, y: 10 <= x <= 14 and 16 <= y <= 19, "#444444")
    return px


def page16():
    px = canvas(16, WHITE)
    fill(px, lambda x, y: 3 <= x <= 13 and 1 <= y <= 15, "#7f7f7f")
    fill(px, lambda x, y: 4 <= x <= 12 and 2 <= y <= 14, "#fafafa")
    fill(px, lambda x, y: 5 <= x <= 11 and y in (4.5, 6.5, 8.5, 10.5, 12.5), "#4a78b0")
    return px


def chart16(px=None, dx=0, dy=0):
    px = px or canvas(16, WHITE)
    fill(px, lambda x, y: 1 + dx <= x <= 13 + dx and 2 + dy <= y <= 13 + dy, "#404040")
    fill(px, lambda x, y: 2 + dx <= x <= 12 + dx and 3 + dy <= y <= 12 + dy, "#f6f6f6")
    pts = [(2, 11), (5, 7), (8, 9), (12, 4)]

    def line(x, y):
        for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
            x0, x1, y0, y1 = x0 + dx, x1 + dx, y0 + dy, y1 + dy
            if x0 <= x <= x1:
                t = (x - x0) / (x1 - x0)
                if abs(y - (y0 + t * (y1 - y0))) <= 0.9:
                    return True
        return False
    fill(px, line, "#c62828")
    return px


def stack16():
    px = canvas(16, WHITE)
    chart16(px, 2, 2)
    chart16(px, 0, 0)
    return px


def emblem16():
    px = canvas(16, WHITE)
    fill(px, lambda x, y: math.hypot(x - 8, y - 8) <= 6, "#303030")
    fill(px, lambda x, y: math.hypot(x - 8, y - 8) <= 2.5, "#808080")
    return px


write("manage_page", wrench(), M)
write("save_files", floppy(), M)
write("delete_files", bin_(), M)
write("send_files", up_arrow(), M)
write("startup_screen", camera(), M)
write("browse_folder", browse(), M)
write("refresh_maps", refresh(), M)
write("unpack_pack", zipped(), M)
write("list_file", page16(), WHITE)
write("list_map", chart16(), WHITE)
write("list_map_pack", stack16(), WHITE)
write("list_not_connected", emblem16(), WHITE)
