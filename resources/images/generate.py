#!/usr/bin/env python3
"""Draws the main window's artwork and writes it as PNG files beside this script.

Only the Python standard library is used (zlib and struct for PNG), so the images can be
remade anywhere:  python3 resources/images/generate.py

The window picture is 532 x 481. Pixels in the colour key (236, 0, 140) are see-through; the
program cuts one more pixel off every side. What the program draws over the picture sits at fixed
places, and the picture leaves room for it:
  caption text at (11, 5) in black on the light caption strip,
  close mark (504, 4)-(527, 27),
  status text at (22, 408) in amber on the dark panel,
  progress trough (26, 432)-(356, 455) inside its frame,
  cancel button (361, 431)-(509, 455) with its label centred at x 435.
The message boxes show one of four 32 x 32 icons (box_*.png) beside their text.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

KEY = (236, 0, 140)
WIDTH, HEIGHT = 532, 481

GOLD_LIGHT = (246, 214, 140)
GOLD = (201, 157, 72)
GOLD_DARK = (112, 78, 30)
IRON = (22, 23, 30)
TROUGH = (10, 10, 14)


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


class Canvas:
    def __init__(self, width, height, colour=(0, 0, 0), alpha=255):
        self.width = width
        self.height = height
        self.px = [[float(colour[0]), float(colour[1]), float(colour[2]), float(alpha)]
                   for _ in range(width * height)]

    def blend(self, x, y, colour, coverage=1.0):
        if coverage <= 0 or not (0 <= x < self.width and 0 <= y < self.height):
            return
        p = self.px[y * self.width + x]
        c = clamp(coverage)
        for i in range(3):
            p[i] += (colour[i] - p[i]) * c
        if len(colour) > 3:
            p[3] += (colour[3] - p[3]) * c

    def get(self, x, y):
        return self.px[y * self.width + x]

    def set(self, x, y, rgba):
        self.px[y * self.width + x] = [float(v) for v in rgba]

    def shade(self, box, shader):
        """Calls shader(x, y) -> (colour, coverage) for every pixel of box and blends the result."""
        x0, y0, x1, y1 = box
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                result = shader(x + 0.5, y + 0.5)
                if result is not None:
                    self.blend(x, y, result[0], result[1])

    def write_png(self, path):
        rows = bytearray()
        for y in range(self.height):
            rows.append(0)
            for x in range(self.width):
                p = self.px[y * self.width + x]
                rows.extend(int(round(clamp(v, 0, 255))) for v in p)
        def chunk(tag, data):
            body = tag + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + \
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
        with open(path, "wb") as out:
            out.write(png)


def rounded_rect_distance(px, py, box, radius):
    """Signed distance from a point to a rounded rectangle (negative inside)."""
    x0, y0, x1, y1 = box
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius
    dx, dy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(dx, 0), max(dy, 0))
    return outside + min(max(dx, dy), 0) - radius


def segment_distance(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy))
    return math.hypot(px - ax - vx * t, py - ay - vy * t)


def polygon_distance(px, py, points):
    """Signed distance to a closed polygon (negative inside, even-odd rule)."""
    inside = False
    best = 1e9
    n = len(points)
    for i in range(n):
        ax, ay = points[i]
        bx, by = points[(i + 1) % n]
        best = min(best, segment_distance(px, py, ax, ay, bx, by))
        if (ay > py) != (by > py) and px < (bx - ax) * (py - ay) / (by - ay) + ax:
            inside = not inside
    return -best if inside else best


def noise(x, y, seed=0):
    """Deterministic value noise in [0, 1): stone and leather grain without a random module."""
    n = (int(x) * 374761393 + int(y) * 668265263 + seed * 982451653) & 0xFFFFFFFF
    n = ((n ^ (n >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((n ^ (n >> 16)) & 0xFFFF) / 65536.0


def smooth_noise(x, y, scale, seed):
    gx, gy = x / scale, y / scale
    ix, iy = math.floor(gx), math.floor(gy)
    fx, fy = gx - ix, gy - iy
    fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
    a = noise(ix, iy, seed) + (noise(ix + 1, iy, seed) - noise(ix, iy, seed)) * fx
    b = noise(ix, iy + 1, seed) + (noise(ix + 1, iy + 1, seed) - noise(ix, iy + 1, seed)) * fx
    return a + (b - a) * fy


def bevel_frame(canvas, box, radius, width, light, dark):
    """A metal rim of the given width along the inside of a rounded box, lit from the top."""
    x0, y0, x1, y1 = box

    def shader(px, py):
        d = rounded_rect_distance(px, py, box, radius)
        if d > 0.5 or d < -width - 0.5:
            return None
        coverage = clamp(0.5 - d) * clamp(width + 0.5 + d)
        t = clamp((py - y0) / max(1, y1 - y0))
        ridge = 1 - abs((-d) / width * 2 - 1)  # brightest along the middle of the rim
        colour = mix(mix(light, dark, t), GOLD_LIGHT, 0.35 * ridge * (1 - t))
        return colour, coverage

    canvas.shade((int(x0) - 1, int(y0) - 1, int(x1) + 2, int(y1) + 2), shader)


def background():
    c = Canvas(WIDTH, HEIGHT, KEY)
    outer = (0, 0, WIDTH, HEIGHT)
    radius = 16

    # The panel: dark iron-blue stone with a soft grain and a vignette. Its outline is hard-edged,
    # since a half-covered pixel next to the colour key would show as a pink fringe.
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if rounded_rect_distance(x + 0.5, y + 0.5, outer, radius) > 0:
                continue
            grain = smooth_noise(x, y, 23, 1) * 0.6 + smooth_noise(x, y, 7, 2) * 0.3 + noise(x, y, 3) * 0.1
            dx, dy = (x - WIDTH / 2) / WIDTH, (y - HEIGHT * 0.45) / HEIGHT
            vignette = clamp(1 - (dx * dx + dy * dy) * 2.2)
            base = mix((12, 12, 17), (40, 42, 56), vignette)
            colour = mix(base, (56, 50, 48), grain * 0.35)
            c.set(x, y, (*colour, 255))

    bevel_frame(c, (1, 1, WIDTH - 1, HEIGHT - 1), radius - 1, 4, GOLD, GOLD_DARK)

    # Caption strip: light parchment, so that the black caption reads well.
    strip = (6, 5, WIDTH - 6, 32)

    def parchment(px, py):
        d = rounded_rect_distance(px, py, strip, 6)
        if d > 0.5:
            return None
        t = (py - strip[1]) / (strip[3] - strip[1])
        colour = mix((238, 226, 192), (196, 176, 128), t)
        colour = mix(colour, (150, 120, 80), smooth_noise(px, py, 9, 4) * 0.18)
        return colour, clamp(0.5 - d)

    c.shade(strip, parchment)
    for x in range(8, WIDTH - 8):
        c.blend(x, 32, GOLD_DARK, 0.9)
        c.blend(x, 33, GOLD, 0.6)

    # Close mark (504, 4)-(527, 27): an enamelled red boss with a gold rim and a pale cross.
    close = (504, 4, 527, 27)

    def boss(px, py):
        d = rounded_rect_distance(px, py, close, 4)
        if d > 0.5:
            return None
        t = (py - close[1]) / (close[3] - close[1])
        return mix((168, 40, 32), (86, 14, 12), t), clamp(0.5 - d)

    c.shade(close, boss)
    bevel_frame(c, close, 4, 1.6, GOLD_LIGHT, GOLD_DARK)
    cx, cy = (close[0] + close[2]) / 2, (close[1] + close[3]) / 2

    def cross(px, py):
        d = min(segment_distance(px, py, cx - 5, cy - 5, cx + 5, cy + 5),
                segment_distance(px, py, cx - 5, cy + 5, cx + 5, cy - 5)) - 1.4
        return ((250, 236, 200), clamp(0.5 - d)) if d < 0.5 else None

    c.shade(close, cross)

    # The framed inner panel with corner studs.
    panel = (16, 44, WIDTH - 16, 396)

    def inner(px, py):
        d = rounded_rect_distance(px, py, panel, 8)
        if d > 0.5:
            return None
        edge = clamp(1 + d / 18)  # darkens towards the frame: an inner shadow
        return (6, 6, 10), clamp(0.5 - d) * (0.25 + 0.45 * edge)

    c.shade(panel, inner)
    bevel_frame(c, panel, 8, 2.5, GOLD, GOLD_DARK)
    bevel_frame(c, (panel[0] + 6, panel[1] + 6, panel[2] - 6, panel[3] - 6), 5, 1.0, GOLD_DARK, (70, 50, 22))
    for sx, sy in ((panel[0] + 3, panel[1] + 3), (panel[2] - 3, panel[1] + 3),
                   (panel[0] + 3, panel[3] - 3), (panel[2] - 3, panel[3] - 3)):
        diamond = [(sx, sy - 7), (sx + 7, sy), (sx, sy + 7), (sx - 7, sy)]

        def stud(px, py, diamond=diamond, sy=sy):
            d = polygon_distance(px, py, diamond)
            if d > 0.5:
                return None
            return mix(GOLD_LIGHT, GOLD_DARK, clamp((py - sy + 7) / 14)), clamp(0.5 - d)

        c.shade((sx - 8, sy - 8, sx + 9, sy + 9), stud)

    heraldry(c, WIDTH // 2, 212)

    # Progress frame around the trough (26, 432)-(356, 455).
    frame = (22, 428, 360, 459)

    def well(px, py):
        d = rounded_rect_distance(px, py, frame, 5)
        if d > 0.5:
            return None
        return TROUGH, clamp(0.5 - d)

    c.shade(frame, well)
    bevel_frame(c, frame, 5, 3, GOLD, GOLD_DARK)
    for x in range(26, 356):  # inner shadow along the trough's top edge
        c.blend(x, 432, (0, 0, 0), 0.6)
        c.blend(x, 433, (0, 0, 0), 0.3)

    # Cancel button (361, 431)-(509, 455): a leather plate under a gold rim.
    button = (361, 431, 509, 455)

    def plate(px, py):
        d = rounded_rect_distance(px, py, button, 5)
        if d > 0.5:
            return None
        t = (py - button[1]) / (button[3] - button[1])
        colour = mix((104, 34, 24), (46, 12, 10), t)
        colour = mix(colour, (20, 6, 4), smooth_noise(px, py, 5, 6) * 0.25)
        return colour, clamp(0.5 - d)

    c.shade(button, plate)
    bevel_frame(c, button, 5, 2, GOLD_LIGHT, GOLD_DARK)
    for x in range(366, 504):  # highlight under the top rim
        c.blend(x, 433, (255, 200, 150), 0.18)

    return c


def heraldry(c, cx, cy):
    """A shield per pale azure and gules with a gold chevron and three towers, over crossed blades."""
    top, bottom, half = cy - 120, cy + 128, 100

    def blade(px, py, ax, ay, bx, by):
        d = segment_distance(px, py, ax, ay, bx, by) - 4
        if d > 0.5:
            return None
        t = clamp((px - min(ax, bx)) / abs(bx - ax))
        return mix((200, 204, 214), (90, 94, 108), abs(t - 0.5) * 2), clamp(0.5 - d)

    for ax, ay, bx, by in ((cx - 170, cy - 140, cx + 170, cy + 150), (cx + 170, cy - 140, cx - 170, cy + 150)):
        c.shade((cx - 180, cy - 150, cx + 181, cy + 160), lambda px, py: blade(px, py, ax, ay, bx, by))
        # pommel and cross-guard at the upper end
        c.shade((ax - 14, ay - 14, ax + 15, ay + 15),
                lambda px, py, ax=ax, ay=ay: (GOLD, clamp(0.5 - (math.hypot(px - ax, py - ay) - 9)))
                if math.hypot(px - ax, py - ay) < 10 else None)

    outline = []
    for i in range(0, 21):
        outline.append((cx - half + i * half / 10, top + 6 * math.sin(math.pi * i / 20)))
    for i in range(0, 31):
        t = i / 30
        outline.append((cx + half * math.cos(t * math.pi / 2) ** 0.6,
                        top + 110 + (bottom - top - 110) * math.sin(t * math.pi / 2)))
    for i in range(30, -1, -1):
        t = i / 30
        outline.append((cx - half * math.cos(t * math.pi / 2) ** 0.6,
                        top + 110 + (bottom - top - 110) * math.sin(t * math.pi / 2)))
    box = (cx - half - 8, top - 8, cx + half + 9, bottom + 9)

    def field(px, py):
        d = polygon_distance(px, py, outline)
        if d > 0.5:
            return None
        t = clamp((py - top) / (bottom - top))
        colour = mix((34, 58, 128), (14, 24, 62), t) if px < cx else mix((150, 28, 30), (70, 10, 14), t)
        colour = mix(colour, (0, 0, 0), smooth_noise(px, py, 6, 8) * 0.15)
        return colour, clamp(0.5 - d)

    c.shade(box, field)

    chevron = [(cx - half + 6, cy + 56), (cx, cy - 16), (cx + half - 6, cy + 56),
               (cx + half - 6, cy + 84), (cx, cy + 12), (cx - half + 6, cy + 84)]

    def gold_piece(points):
        def shader(px, py):
            d = polygon_distance(px, py, points)
            if d > 0.5:
                return None
            if polygon_distance(px, py, outline) > -1:
                return None
            t = clamp((py - cy + 20) / 110)
            return mix(GOLD_LIGHT, GOLD_DARK, t), clamp(0.5 - d)
        return shader

    c.shade(box, gold_piece(chevron))

    def tower(tx, ty, s):
        # a keep with three merlons, drawn as one outline
        w, h = 13 * s, 26 * s
        pts = [(tx - w, ty + h), (tx - w, ty - h * 0.4)]
        m = w * 2 / 5
        for k in range(5):
            x = tx - w + k * m
            y = ty - h * 0.62 if k % 2 == 0 else ty - h * 0.4
            pts += [(x, y), (x + m, y)]
        pts += [(tx + w, ty - h * 0.4), (tx + w, ty + h)]
        return pts

    for tx, ty, s in ((cx - 50, cy - 48, 1.0), (cx + 50, cy - 48, 1.0), (cx, cy + 88, 0.9)):
        c.shade(box, gold_piece(tower(tx, ty, s)))
        gate = [(tx - 4 * s, ty + 26 * s), (tx - 4 * s, ty + 12 * s), (tx, ty + 7 * s),
                (tx + 4 * s, ty + 12 * s), (tx + 4 * s, ty + 26 * s)]
        c.shade(box, lambda px, py, g=gate: ((20, 12, 8), clamp(0.5 - polygon_distance(px, py, g)))
                if polygon_distance(px, py, g) < 0.5 else None)

    def rim(px, py):
        d = polygon_distance(px, py, outline)
        if d > 0.5 or d < -5.5:
            return None
        t = clamp((py - top) / (bottom - top))
        return mix(GOLD_LIGHT, GOLD_DARK, t), clamp(0.5 - d) * clamp(5.5 + d)

    c.shade(box, rim)


def ember(t):
    """The bar's colour at height t (0 top, 1 bottom): a molten amber with a bright upper lip."""
    if t < 0.25:
        return mix((255, 236, 170), (250, 178, 72), t / 0.25)
    return mix((250, 178, 72), (132, 46, 10), (t - 0.25) / 0.75)


def progress_piece(width, shape):
    c = Canvas(width, 23, (0, 0, 0), 0)
    for y in range(23):
        for x in range(width):
            colour, alpha = shape(x, y, ember((y + 0.5) / 23))
            c.set(x, y, (*colour, alpha))
    return c


def begin_cap():
    def shape(x, y, colour):
        alpha = 255 if 1 <= y <= 21 or x == 1 else 0
        return (mix(colour, (70, 24, 6), 0.45) if x == 0 else colour), alpha
    return progress_piece(2, shape)


def fill_unit():
    return progress_piece(2, lambda x, y, colour: (colour, 255))


def end_cap():
    def shape(x, y, colour):
        # rounded right end: the corners fade into the trough
        d = rounded_rect_distance(x + 0.5, y + 0.5, (-10, 0, 5, 23), 4)
        alpha = int(255 * clamp(0.5 - d))
        if x >= 3:
            colour = mix(colour, (255, 240, 200), 0.35 if x == 3 else 0.1)
        return colour, alpha
    return progress_piece(5, shape)


def icon(size=48):
    c = Canvas(size, size, (0, 0, 0), 0)
    s = size / 48
    outline = [(8 * s, 6 * s), (40 * s, 6 * s), (40 * s, 24 * s), (24 * s, 44 * s), (8 * s, 24 * s)]

    def shield(px, py):
        d = polygon_distance(px, py, outline)
        if d > 0.5:
            return None
        colour = (34, 58, 128) if px < size / 2 else (150, 28, 30)
        if d > -3:
            colour = GOLD
        return (*colour, 255), clamp(0.5 - d)

    c.shade((0, 0, size, size), shield)
    keep = [(17 * s, 30 * s), (17 * s, 16 * s), (20 * s, 16 * s), (20 * s, 13 * s), (23 * s, 13 * s),
            (23 * s, 16 * s), (25 * s, 16 * s), (25 * s, 13 * s), (28 * s, 13 * s), (28 * s, 16 * s),
            (31 * s, 16 * s), (31 * s, 30 * s)]
    c.shade((0, 0, size, size), lambda px, py: ((*GOLD_LIGHT, 255), clamp(0.5 - polygon_distance(px, py, keep)))
            if polygon_distance(px, py, keep) < 0.5 else None)
    return c


def box_icon(kind, size=32):
    """The icon of a message box: a gold-rimmed red disc with a cross (error), an amber triangle
    with an exclamation mark (warning), a blue disc with a question mark or an "i"."""
    c = Canvas(size, size, (0, 0, 0), 0)
    s = size / 32
    cx = cy = size / 2
    mark_colour = (255, 248, 232)

    if kind == "warning":
        outline = [(16 * s, 2.5 * s), (30 * s, 28.5 * s), (2 * s, 28.5 * s)]

        def body(px, py):
            d = polygon_distance(px, py, outline)
            if d > 0.5:
                return None
            colour = mix((242, 190, 70), (214, 132, 28), clamp(py / size))
            if d > -2:
                colour = GOLD_DARK
            return (*colour, 255), clamp(0.5 - d)

        def mark(px, py):
            d = min(segment_distance(px, py, 16 * s, 10 * s, 16 * s, 19 * s) - 2 * s,
                    math.hypot(px - 16 * s, py - 24 * s) - 2 * s)
            return ((*IRON, 255), clamp(0.5 - d)) if d < 0.5 else None

        c.shade((0, 0, size, size), body)
        c.shade((0, 0, size, size), mark)
        return c

    fill = {"error": ((214, 58, 44), (140, 22, 20)),
            "question": ((74, 122, 214), (30, 58, 140)),
            "information": ((74, 122, 214), (30, 58, 140))}[kind]

    def disc(px, py):
        d = math.hypot(px - cx, py - cy) - 14.5 * s
        if d > 0.5:
            return None
        colour = mix(fill[0], fill[1], clamp(py / size))
        if d > -2:
            colour = GOLD
        return (*colour, 255), clamp(0.5 - d)

    if kind == "error":
        def distance(px, py):
            return min(segment_distance(px, py, 11 * s, 11 * s, 21 * s, 21 * s),
                       segment_distance(px, py, 21 * s, 11 * s, 11 * s, 21 * s)) - 2.2 * s
    elif kind == "question":
        def distance(px, py):
            # An arc over the top from the left round to the right, then down to the stem.
            r = 4.5 * s
            ax, ay = 16 * s, 12 * s
            angle = math.atan2(py - ay, px - ax)
            on_arc = angle <= 0.6 or angle >= math.pi - 0.01
            arc = abs(math.hypot(px - ax, py - ay) - r) if on_arc else 1e9
            tail = segment_distance(px, py, ax + r * math.cos(0.6), ay + r * math.sin(0.6), 16 * s, 19 * s)
            dot = math.hypot(px - 16 * s, py - 24 * s) - 0.3 * s
            return min(min(arc, tail) - 1.9 * s, dot - 1.9 * s)
    else:
        def distance(px, py):
            return min(segment_distance(px, py, 16 * s, 14 * s, 16 * s, 24 * s) - 2 * s,
                       math.hypot(px - 16 * s, py - 9 * s) - 2 * s)

    def mark(px, py):
        d = distance(px, py)
        return ((*mark_colour, 255), clamp(0.5 - d)) if d < 0.5 else None

    c.shade((0, 0, size, size), disc)
    c.shade((0, 0, size, size), mark)
    return c


def main():
    images = {
        "background.png": background(),
        "progress_begin.png": begin_cap(),
        "progress_fill.png": fill_unit(),
        "progress_end.png": end_cap(),
        "icon.png": icon(),
        "box_error.png": box_icon("error"),
        "box_warning.png": box_icon("warning"),
        "box_question.png": box_icon("question"),
        "box_information.png": box_icon("information"),
    }
    for name, canvas in images.items():
        canvas.write_png(os.path.join(HERE, name))
        print(f"{name}: {canvas.width} x {canvas.height}")


if __name__ == "__main__":
    main()
