#!/usr/bin/env python3
"""Draws the 24 x 24 information icon of the startup-screen preview: a blue letter i in a
blue circle on a light ring, magenta (#FF00FF) where it is transparent."""
import math

N = 24
c = (N - 1) / 2.0
rows = []
for y in range(N):
    row = ""
    for x in range(N):
        d = math.hypot(x - c, y - c)
        if d > 11.6:
            ch = "."          # outside: transparent
        elif d > 10.2:
            ch = "l"          # light ring
        else:
            ch = "b"          # blue disc
            # the letter: a dot and a stem
            if abs(x - c) < 1.6 and 4.5 <= y <= 7.5:
                ch = "w"
            if abs(x - c) < 1.6 and 9.5 <= y <= 18.5:
                ch = "w"
            if 8.5 <= x <= 12.5 and 9.5 <= y <= 10.5:
                ch = "w"
            if 8.5 <= x <= 14.5 and 17.5 <= y <= 18.5:
                ch = "w"
        row += ch
    rows.append(row)
print("/* XPM */")
print("static const char* const info_icon_xpm[] = {")
print('"24 24 4 1",')
print('". c #FF00FF",')
print('"l c #D8E4F4",')
print('"b c #1F5FBF",')
print('"w c #FFFFFF",')
print(",\n".join('"%s"' % r for r in rows) + "};")
