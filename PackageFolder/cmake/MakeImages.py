#!/usr/bin/env python3
"""Draws the front end's images (icons, logo, animations) into a folder: PNG, JPEG, GIF and ICO
written by this script alone, so the build needs no image library.

Usage: MakeImages.py <output folder>
"""
import math
import os
import struct
import sys
import zlib

SS = 4  # samples per pixel side


class Canvas:
    def __init__(self, w, h, background=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [list(background) for _ in range(w * h)]

    def shape(self, inside, color):
        """Blends color over every pixel by the share of its samples for which inside(x, y) holds."""
        r, g, b, a = color if len(color) == 4 else tuple(color) + (255,)
        for y in range(self.h):
            for x in range(self.w):
                hits = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if inside(x + (sx + .5) / SS, y + (sy + .5) / SS):
                            hits += 1
                if not hits:
                    continue
                alpha = a / 255 * hits / (SS * SS)
                p = self.px[y * self.w + x]
                out_a = alpha + p[3] / 255 * (1 - alpha)
                if out_a <= 0:
                    continue
                for i, c in enumerate((r, g, b)):
                    p[i] = round((c * alpha + p[i] * p[3] / 255 * (1 - alpha)) / out_a)
                p[3] = round(out_a * 255)

    def rect(self, x0, y0, x1, y1, color, radius=0):
        def inside(x, y):
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                return False
            if radius:
                cx = min(max(x, x0 + radius), x1 - radius)
                cy = min(max(y, y0 + radius), y1 - radius)
                return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
            return True
        self.shape(inside, color)

    def circle(self, cx, cy, r, color, inner=0):
        self.shape(lambda x, y: inner ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r ** 2, color)

    def ellipse(self, cx, cy, rx, ry, color):
        self.shape(lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1, color)

    def line(self, x0, y0, x1, y1, width, color):
        dx, dy = x1 - x0, y1 - y0
        length2 = dx * dx + dy * dy or 1

        def inside(x, y):
            t = max(0, min(1, ((x - x0) * dx + (y - y0) * dy) / length2))
            return (x - x0 - t * dx) ** 2 + (y - y0 - t * dy) ** 2 <= (width / 2) ** 2
        self.shape(inside, color)

    def polygon(self, points, color):
        def inside(x, y):
            c = False
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    c = not c
                j = i
            return c
        self.shape(inside, color)

    def arc(self, cx, cy, r, width, start, end, color):
        """A ring piece from angle start to end (degrees, clockwise from the top)."""
        def inside(x, y):
            d = math.hypot(x - cx, y - cy)
            if abs(d - r) > width / 2:
                return False
            angle = math.degrees(math.atan2(x - cx, -(y - cy))) % 360
            return start <= angle <= end if start <= end else angle >= start or angle <= end
        self.shape(inside, color)

    def flat(self, background):
        """RGB pixels with the transparent parts over the background."""
        out = []
        for r, g, b, a in self.px:
            k = a / 255
            out.append(tuple(round(c * k + bg * (1 - k)) for c, bg in zip((r, g, b), background)))
        return out


# ---- PNG ----

def png_bytes(canvas):
    raw = bytearray()
    for y in range(canvas.h):
        raw.append(0)
        for p in canvas.px[y * canvas.w:(y + 1) * canvas.w]:
            raw.extend(p)

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', canvas.w, canvas.h, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


# ---- ICO (one PNG image inside) ----

def ico_bytes(canvas):
    image = png_bytes(canvas)
    return (struct.pack('<HHH', 0, 1, 1) +
            struct.pack('<BBBBHHII', canvas.w % 256, canvas.h % 256, 0, 0, 1, 32, len(image), 22) + image)


# ---- JPEG (baseline, 4:4:4, standard tables) ----

LUMA_Q = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
          14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
          49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
CHROMA_Q = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99,
            47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32
ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,
          7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
          39, 46, 53, 60, 61, 54, 47, 55, 62, 63]
DC_LUMA = ([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], list(range(12)))
DC_CHROMA = ([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], list(range(12)))
AC_LUMA = ([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d], bytes.fromhex(
    '01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a25262728292a3435'
    '363738393a434445464748494a535455565758595a636465666768696a737475767778797a838485868788898a92939495969798'
    '999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4'
    'f5f6f7f8f9fa'))
AC_CHROMA = ([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], bytes.fromhex(
    '000102031104052131061241510761711322328108144291a1b1c109233352f0156272d10a162434e125f11718191a262728292a'
    '35363738393a434445464748494a535455565758595a636465666768696a737475767778797a82838485868788898a9293949596'
    '9798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4'
    'f5f6f7f8f9fa'))


def huffman_codes(table):
    counts, symbols = table
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            codes[symbols[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


def scaled(table, quality):
    scale = 5000 / quality if quality < 50 else 200 - quality * 2
    return [max(1, min(255, int((q * scale + 50) / 100))) for q in table]


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def write(self, code, length):
        self.acc = (self.acc << length) | (code & ((1 << length) - 1))
        self.n += length
        while self.n >= 8:
            byte = (self.acc >> (self.n - 8)) & 0xff
            self.out.append(byte)
            if byte == 0xff:
                self.out.append(0)
            self.n -= 8

    def flush(self):
        if self.n:
            self.write(0x7f, 8 - self.n)


COS = [[math.cos((2 * x + 1) * u * math.pi / 16) for x in range(8)] for u in range(8)]


def fdct(block):
    out = [0.0] * 64
    for v in range(8):
        for u in range(8):
            s = 0.0
            for y in range(8):
                cy = COS[v][y]
                row = block[y * 8:(y + 1) * 8]
                cu = COS[u]
                s += cy * (row[0] * cu[0] + row[1] * cu[1] + row[2] * cu[2] + row[3] * cu[3] +
                           row[4] * cu[4] + row[5] * cu[5] + row[6] * cu[6] + row[7] * cu[7])
            a = (1 / math.sqrt(2) if u == 0 else 1) * (1 / math.sqrt(2) if v == 0 else 1)
            out[v * 8 + u] = s * a / 4
    return out


def magnitude(value):
    length = abs(value).bit_length()
    return length, (value if value >= 0 else value + (1 << length) - 1)


def jpeg_bytes(canvas, background=(255, 255, 255), quality=92):
    w, h = canvas.w, canvas.h
    rgb = canvas.flat(background)
    planes = [[0.0] * (w * h) for _ in range(3)]
    for i, (r, g, b) in enumerate(rgb):
        planes[0][i] = 0.299 * r + 0.587 * g + 0.114 * b - 128
        planes[1][i] = -0.168736 * r - 0.331264 * g + 0.5 * b
        planes[2][i] = 0.5 * r - 0.418688 * g - 0.081312 * b
    quant = [scaled(LUMA_Q, quality), scaled(CHROMA_Q, quality)]
    dc = [huffman_codes(DC_LUMA), huffman_codes(DC_CHROMA)]
    ac = [huffman_codes(AC_LUMA), huffman_codes(AC_CHROMA)]
    bits = BitWriter()
    previous = [0, 0, 0]
    for by in range(0, h, 8):
        for bx in range(0, w, 8):
            for c in range(3):
                t = 0 if c == 0 else 1
                block = [planes[c][min(by + y, h - 1) * w + min(bx + x, w - 1)] for y in range(8) for x in range(8)]
                coeffs = fdct(block)
                q = [int(round(coeffs[ZIGZAG[k]] / quant[t][ZIGZAG[k]])) for k in range(64)]
                diff = q[0] - previous[c]
                previous[c] = q[0]
                length, value = magnitude(diff)
                bits.write(*dc[t][length])
                if length:
                    bits.write(value, length)
                run = 0
                for k in range(1, 64):
                    if q[k] == 0:
                        run += 1
                        continue
                    while run > 15:
                        bits.write(*ac[t][0xf0])
                        run -= 16
                    length, value = magnitude(q[k])
                    bits.write(*ac[t][(run << 4) | length])
                    bits.write(value, length)
                    run = 0
                if run:
                    bits.write(*ac[t][0x00])
    bits.flush()

    def segment(marker, data):
        return struct.pack('>BBH', 0xff, marker, len(data) + 2) + data
    out = b'\xff\xd8' + segment(0xe0, b'JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00')
    for t in range(2):
        out += segment(0xdb, bytes([t]) + bytes(quant[t][ZIGZAG[k]] for k in range(64)))
    out += segment(0xc0, struct.pack('>BHHB', 8, h, w, 3) + bytes([1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1]))
    for cls, t, table in ((0, 0, DC_LUMA), (1, 0, AC_LUMA), (0, 1, DC_CHROMA), (1, 1, AC_CHROMA)):
        out += segment(0xc4, bytes([(cls << 4) | t]) + bytes(table[0]) + bytes(table[1]))
    out += segment(0xda, bytes([3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0]))
    return out + bytes(bits.out) + b'\xff\xd9'


# ---- GIF (palette of the frames' colours, literal LZW codes with regular clear codes) ----

def gif_bytes(frames, background=(255, 255, 255), delay=8):
    flats = [f.flat(background) for f in frames]
    palette = []
    index = {}
    for flat in flats:
        for p in flat:
            q = tuple(c & 0xf8 for c in p)  # few enough colours for one table
            if q not in index:
                index[q] = len(palette)
                palette.append(q)
    if len(palette) > 256:
        raise SystemExit('too many colours for a GIF')
    palette += [(0, 0, 0)] * (256 - len(palette))
    w, h = frames[0].w, frames[0].h
    out = bytearray(b'GIF89a' + struct.pack('<HHBBB', w, h, 0xf7, 0, 0))
    for c in palette:
        out.extend(c)
    if len(frames) > 1:
        out.extend(b'\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00')
    for flat in flats:
        out.extend(struct.pack('<BBBBHB', 0x21, 0xf9, 4, 0x04, delay, 0) + b'\x00')
        out.extend(b'\x2c' + struct.pack('<HHHHB', 0, 0, w, h, 0) + b'\x08')
        codes = [256]
        for i, p in enumerate(flat):
            if i and i % 250 == 0:
                codes.append(256)
            codes.append(index[tuple(c & 0xf8 for c in p)])
        codes.append(257)
        acc = n = 0
        data = bytearray()
        for code in codes:
            acc |= code << n
            n += 9
            while n >= 8:
                data.append(acc & 0xff)
                acc >>= 8
                n -= 8
        if n:
            data.append(acc & 0xff)
        for i in range(0, len(data), 255):
            piece = data[i:i + 255]
            out.append(len(piece))
            out.extend(piece)
        out.append(0)
    out.append(0x3b)
    return bytes(out)


# ---- the drawings ----

BLUE = (58, 123, 213)
DARK = (38, 50, 64)
GREY = (122, 136, 150)
LIGHT = (216, 224, 232)
GREEN = (46, 157, 82)
ORANGE = (224, 138, 30)
RED = (192, 57, 43)
PURPLE = (155, 63, 163)
TEAL = (27, 154, 154)
GOLD = (201, 164, 0)
VIOLET = (106, 82, 201)
WHITE = (255, 255, 255)


def folder(c, open_=False, empty=False):
    c.rect(1, 3, 7, 6, (201, 150, 40), radius=1)
    c.rect(1, 4.5, 15, 14, (232, 180, 60), radius=1.2)
    if not empty:
        c.rect(3, 6, 13, 8, WHITE + (200,))
    if open_:
        c.polygon([(2.5, 8), (16, 8), (14, 14), (1, 14)], (245, 200, 90))


def disk_icon(c, color, glyph=None):
    s = c.w
    c.ellipse(s / 2, s * .78, s * .42, s * .14, tuple(max(0, v - 40) for v in color))
    c.rect(s * .08, s * .25, s * .92, s * .78, color)
    c.ellipse(s / 2, s * .25, s * .42, s * .14, tuple(min(255, v + 60) for v in color))
    if glyph == 'plus':
        c.rect(s * .42, s * .38, s * .58, s * .70, WHITE)
        c.rect(s * .30, s * .46, s * .70, s * .62, WHITE)
    elif glyph == 'minus':
        c.rect(s * .30, s * .46, s * .70, s * .62, WHITE)
    elif glyph == 'stack':
        for k in range(3):
            c.rect(s * .25, s * (.36 + k * .12), s * .75, s * (.36 + k * .12) + s * .06, WHITE + (220,))
    elif glyph == 'gear':
        c.circle(s / 2, s * .53, s * .17, WHITE, inner=s * .07)
    elif glyph == 'pen':
        c.line(s * .32, s * .70, s * .68, s * .36, s * .1, WHITE)
    elif glyph == 'cross':
        c.line(s * .33, s * .38, s * .67, s * .70, s * .09, WHITE)
        c.line(s * .67, s * .38, s * .33, s * .70, s * .09, WHITE)
    elif glyph == 'arrow':
        c.polygon([(s * .5, s * .34), (s * .7, s * .54), (s * .58, s * .54), (s * .58, s * .72), (s * .42, s * .72),
                   (s * .42, s * .54), (s * .3, s * .54)], WHITE)


def button(c, color, glyph):
    s = c.w
    c.rect(0, 0, s, s, color, radius=s * .2)
    if glyph == 'close':
        c.line(s * .3, s * .3, s * .7, s * .7, s * .12, WHITE)
        c.line(s * .7, s * .3, s * .3, s * .7, s * .12, WHITE)
    elif glyph == 'min':
        c.rect(s * .28, s * .6, s * .72, s * .7, WHITE)
    elif glyph == 'max':
        c.rect(s * .27, s * .27, s * .73, s * .73, WHITE)
        c.rect(s * .35, s * .42, s * .65, s * .65, color)
    elif glyph == 'max2':
        c.rect(s * .35, s * .22, s * .78, s * .62, WHITE)
        c.rect(s * .42, s * .33, s * .71, s * .55, color)
        c.rect(s * .22, s * .38, s * .62, s * .78, WHITE)
        c.rect(s * .29, s * .49, s * .55, s * .71, color)
    elif glyph == 'flush':
        c.arc(s / 2, s / 2, s * .25, s * .1, 30, 320, WHITE)
        c.polygon([(s * .5, s * .12), (s * .68, s * .25), (s * .5, s * .38)], WHITE)
    elif glyph == 'adjust':
        for k, at in enumerate((.35, .6)):
            c.rect(s * .22, s * (at - .03), s * .78, s * (at + .03), WHITE)
            c.circle(s * (.38 + .24 * k), s * at, s * .08, WHITE)


def product_mark(c, background=None):
    s = c.w
    if background:
        c.rect(0, 0, s, s, background)
    c.circle(s / 2, s / 2, s * .44, BLUE)
    c.arc(s / 2, s / 2, s * .3, s * .1, 200, 520 % 360 if False else 160, WHITE)
    for k in range(3):
        c.rect(s * .32, s * (.34 + k * .12), s * .68, s * (.34 + k * .12) + s * .07, WHITE + (235,))


def make_all(folder_path):
    os.makedirs(folder_path, exist_ok=True)

    def save(name, data):
        with open(os.path.join(folder_path, name), 'wb') as f:
            f.write(data)

    def png(name, size, draw, *args):
        c = Canvas(size, size)
        draw(c, *args)
        save(name, png_bytes(c))

    def jpg(name, size, draw, *args):
        c = Canvas(size, size)
        draw(c, *args)
        save(name, jpeg_bytes(c))

    png('about.png', 64, lambda c: (c.circle(32, 32, 29, BLUE), c.circle(32, 18, 4.5, WHITE), c.rect(28, 26, 36, 50, WHITE, radius=2)))
    png('add.png', 16, lambda c: (c.circle(8, 8, 7.5, GREEN), c.rect(7, 3.5, 9, 12.5, WHITE), c.rect(3.5, 7, 12.5, 9, WHITE)))
    jpg('adjust.jpg', 16, button, GREY, 'adjust')
    jpg('adjust1.jpg', 16, button, BLUE, 'adjust')
    jpg('close.jpg', 16, button, GREY, 'close')
    jpg('close1.jpg', 16, button, RED, 'close')
    png('clsfolder.png', 16, folder)
    png('empfolder.png', 16, folder, False, True)
    png('expfolder.png', 16, folder, True)
    png('folder.png', 16, folder)

    def file_icon(c, color):
        c.polygon([(3, 1), (10, 1), (13, 4), (13, 15), (3, 15)], WHITE)
        c.shape(lambda x, y: (3 <= x <= 13 and 1 <= y <= 15) and not (4 <= x <= 12 and 2 <= y <= 14) and x - y < 9.2, GREY)
        c.polygon([(10, 1), (13, 4), (10, 4)], LIGHT)
        for k in range(3):
            c.rect(5, 6.5 + k * 2.5, 11, 7.3 + k * 2.5, color)
    png('file.png', 16, file_icon, GREY)
    png('file2.png', 16, file_icon, BLUE)

    ico = Canvas(32, 32)
    product_mark(ico)
    save('favicon.ico', ico_bytes(ico))
    for name, size in (('icon.png', 48), ('icon2.png', 24)):
        c = Canvas(size, size)
        product_mark(c)
        save(name, png_bytes(c))
    logo = Canvas(64, 64)
    product_mark(logo, WHITE)
    save('logo.jpg', jpeg_bytes(logo))

    jpg('flush.jpg', 16, button, GREY, 'flush')
    jpg('flush1.jpg', 16, button, BLUE, 'flush')
    jpg('maximize.jpg', 16, button, GREY, 'max')
    jpg('maximize2.jpg', 16, button, GREY, 'max2')
    jpg('minimize.jpg', 16, button, GREY, 'min')
    jpg('minimize1.jpg', 16, button, BLUE, 'min')
    png('selected.png', 16, lambda c: (c.circle(8, 8, 7.5, BLUE), c.line(4.5, 8.5, 7, 11, 2, WHITE), c.line(7, 11, 11.8, 5, 2, WHITE)))

    # Storage icons: a disk drum in the colour of each kind, with the operation's mark.
    png('lvm_01.png', 32, disk_icon, GREY)
    kinds = [BLUE, GREEN, ORANGE, PURPLE, TEAL, GOLD, VIOLET, GREY, RED, DARK]
    glyphs = [None, 'plus', 'minus', 'stack', 'gear', 'pen', 'cross', 'arrow']
    numbers = list(range(6, 27)) + list(range(28, 33))
    for k, n in enumerate(numbers):
        png('lvm_%02d.png' % n, 32, disk_icon, kinds[k % len(kinds)], glyphs[k % len(glyphs)])

    bar = Canvas(8, 32)
    bar.rect(0, 0, 8, 32, LIGHT)
    bar.rect(3, 4, 5, 28, GREY, radius=1)
    save('floatbar.gif', gif_bytes([bar]))
    frames = []
    for step in range(8):
        c = Canvas(24, 24)
        c.arc(12, 12, 8.5, 3, 0, 359.9, LIGHT)
        c.arc(12, 12, 8.5, 3, step * 45, (step * 45 + 100) % 360, BLUE)
        frames.append(c)
    save('waiting.gif', gif_bytes(frames))


if __name__ == '__main__':
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    make_all(sys.argv[1])
