#!/usr/bin/env python3
"""Draws street frames with one licence plate each (or none) to measure the plate reader on.

The frames are drawn here with Pillow and numpy alone, apart from the drawing code the reader's
trainer learns from, in fonts and layouts it never saw:
    plate_frames.py --out DIR [--plates N] [--clutter M] [--seed S]
writes DIR/NNNN.jpg (N frames with a plate, then M frames of the scene alone) and DIR/truth.tsv
(with --sequences K instead: K sequences of a plate approaching and K of one moving away, see
write_sequences),
one line a frame: file, the plate's characters (separators dropped; empty for a frame without a
plate), font, layout, polarity, plate width, character height, and the character box's corners
in frame pixels (top left, top right, bottom right, bottom left as x,y pairs).

Each frame is 1280 x 720: a street-like background (gradients, low-frequency texture, buildings,
road markings), a car body with bumper, grille and lights, clutter shapes and short strings of one
to three characters; the plate 120-220 pixels wide with a rim clear of its characters, dark on light
or light on dark, six or seven characters, turned up to 6 degrees, keystoned by a perspective transform, then the whole
frame unevenly lit, blurred (defocus or motion), noisy and JPEG-compressed by Pillow's encoder.
The same seed draws the same frames (with the same Pillow and fonts).
"""
import argparse
import math
import os
import random
import sys

try:
    import numpy as np
    from PIL import Image, ImageDraw, ImageFilter, ImageFont
except ImportError as e:  # the test reports this as a failure, with the remedy
    sys.exit(f"plate_frames: {e}: needs Pillow and numpy (scripts/install-deps installs python3-pil, python3-numpy)")

WIDTH, HEIGHT = 1280, 720

# Font files of Debian packages (read by path, never looked up by name), none of them among the
# fonts the reader's trainer draws in or the ones its own benchmark holds out.
FONTS = [
    ("OSP-DIN", "/usr/share/fonts/truetype/opendin/OSP-DIN.ttf", "fonts-opendin"),
    ("Roadgeek 2014 Series D", "/usr/share/fonts/truetype/roadgeek/RG2014D.ttf", "fonts-roadgeek"),
    ("Clear Sans Bold", "/usr/share/fonts/truetype/clear-sans/ClearSans-Bold.ttf", "fonts-clear-sans"),
    ("OCR-B", "/usr/share/fonts/opentype/ocr-b/OCRB.otf", "fonts-ocr-b"),
    ("Karla Bold", "/usr/share/fonts/truetype/karla/Karla-Bold.otf", "fonts-karla"),
    ("League Mono Narrow Bold", "/usr/share/fonts/opentype/league-mono/LeagueMono-NarrowBold.otf", "fonts-league-mono"),
    ("Sora SemiBold", "/usr/share/fonts/opentype/sora/Sora-SemiBold.otf", "fonts-sora"),
    ("Tiresias LP Bold", "/usr/share/fonts/truetype/tiresias/tiresias_lpfont_bold.ttf", "fonts-tiresias"),
]

# 'L' a letter, 'D' a digit; ' ' and '-' separators as drawn. None is a layout the trainer draws
# or its benchmark holds out.
LAYOUTS = ["DD LLL DD", "L DDD LL", "LL DD LLL", "DD-LL-DDD"]

LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
DIGITS = "0123456789"


def missing_fonts():
    return [f"{path} ({package})" for _, path, package in FONTS if not os.path.exists(path)]


def text_of_layout(layout, rnd):
    return "".join(rnd.choice(LETTERS) if c == "L" else rnd.choice(DIGITS) if c == "D" else c for c in layout)


def perspective_coefficients(dst, src):
    """Pillow's PERSPECTIVE data: the map from output points `dst` to input points `src`."""
    rows, rhs = [], []
    for (x, y), (u, v) in zip(dst, src):
        rows.append([x, y, 1, 0, 0, 0, -u * x, -u * y])
        rows.append([0, 0, 0, x, y, 1, -v * x, -v * y])
        rhs += [u, v]
    return np.linalg.solve(np.array(rows, dtype=float), np.array(rhs, dtype=float)).tolist()


def apply_homography(h, x, y):
    """The map from input (plate) points to output (frame) points, h as 8 coefficients."""
    d = h[6] * x + h[7] * y + 1
    return (h[0] * x + h[1] * y + h[2]) / d, (h[3] * x + h[4] * y + h[5]) / d


def random_colour(rnd, lo=0, hi=255):
    return tuple(rnd.randint(lo, hi) for _ in range(3))


def background(rnd, nrg):
    """Gradients and texture: sky or wall above, road below, buildings and markings."""
    top, bottom = np.array(random_colour(rnd, 90, 230), float), np.array(random_colour(rnd, 40, 150), float)
    horizon = rnd.uniform(0.25, 0.55)
    t = np.clip((np.arange(HEIGHT) / HEIGHT - horizon) * 3 + 0.5, 0, 1)[:, None, None]
    img = (top * (1 - t) + bottom * t) * np.ones((1, WIDTH, 1))
    # Texture: smooth blotches and finer grain, each upscaled from a small random field.
    for cells, amp in ((12, rnd.uniform(10, 30)), (60, rnd.uniform(3, 10))):
        small = Image.fromarray(nrg.normal(128, 40, (cells * 9 // 16 + 1, cells)).clip(0, 255).astype(np.uint8))
        field = np.asarray(small.resize((WIDTH, HEIGHT), Image.BICUBIC), float) - 128
        img += amp / 40 * field[:, :, None]
    frame = Image.fromarray(img.clip(0, 255).astype(np.uint8), "RGB")
    d = ImageDraw.Draw(frame)
    y_h = int(horizon * HEIGHT)
    for _ in range(rnd.randint(2, 6)):  # buildings, poles, windows
        x0 = rnd.randint(-100, WIDTH)
        w, h = rnd.randint(20, 300), rnd.randint(50, y_h + 80)
        c = random_colour(rnd, 30, 220)
        d.rectangle([x0, y_h - h, x0 + w, y_h + 20], fill=c)
        if w > 60 and rnd.random() < 0.6:
            for wy in range(y_h - h + 10, y_h, rnd.randint(25, 45)):
                for wx in range(x0 + 8, x0 + w - 15, rnd.randint(20, 35)):
                    d.rectangle([wx, wy, wx + 10, wy + 14], fill=random_colour(rnd, 20, 90))
    for _ in range(rnd.randint(1, 4)):  # road markings in perspective
        x = rnd.uniform(0, WIDTH)
        w = rnd.uniform(4, 25)
        c = (235, 235, 225) if rnd.random() < 0.7 else (230, 200, 60)
        d.polygon([(x, y_h), (x + w * 0.3, y_h), (x + (x - WIDTH / 2) * 1.2 + w, HEIGHT),
                   (x + (x - WIDTH / 2) * 1.2, HEIGHT)], fill=c)
    return frame


def car(d, rnd, cx, cy, pw):
    """A car's rear or front around a plate (or a blank bumper) centred at cx, cy, pw wide."""
    bw, bh = pw * rnd.uniform(3.2, 5.0), pw * rnd.uniform(1.2, 1.9)
    body = random_colour(rnd, 15, 240)
    left, top = cx - bw / 2, cy - bh * rnd.uniform(0.55, 0.75)
    d.rounded_rectangle([left, top, left + bw, top + bh], radius=int(pw * 0.25), fill=body)
    glass = random_colour(rnd, 10, 80)
    d.polygon([(left + bw * 0.12, top), (left + bw * 0.88, top), (left + bw * 0.78, top - bh * 0.55),
               (left + bw * 0.22, top - bh * 0.55)], fill=glass)
    dark = tuple(max(0, c - 60) for c in body)
    band = cy + pw * rnd.uniform(0.15, 0.3)
    d.rectangle([left, band, left + bw, band + pw * 0.18], fill=dark)  # bumper
    if rnd.random() < 0.6:  # grille: bars above the plate
        gy, gh = cy - pw * 0.65, pw * 0.3
        for i in range(rnd.randint(3, 7)):
            y = gy + i * gh / 6
            d.line([(cx - pw * 0.9, y), (cx + pw * 0.9, y)], fill=random_colour(rnd, 0, 255), width=max(1, int(pw / 60)))
    light = (250, 245, 220) if rnd.random() < 0.5 else (200, 30, 30)
    for sx in (-1, 1):
        lx = cx + sx * bw * 0.38
        d.ellipse([lx - pw * 0.3, cy - pw * 0.45, lx + pw * 0.3, cy - pw * 0.15], fill=light, outline=dark, width=2)
    for sx in (-1, 1):  # wheels
        wx = cx + sx * bw * 0.36
        d.ellipse([wx - pw * 0.35, top + bh - pw * 0.2, wx + pw * 0.35, top + bh + pw * 0.4], fill=(20, 20, 20))


def clutter(d, rnd):
    """Boxes, discs, bars and short strings of one to three characters."""
    for _ in range(rnd.randint(3, 10)):
        x, y = rnd.uniform(0, WIDTH), rnd.uniform(0, HEIGHT)
        w, h = rnd.uniform(8, 160), rnd.uniform(8, 120)
        c = random_colour(rnd)
        kind = rnd.randrange(4)
        if kind == 0:
            d.rectangle([x, y, x + w, y + h], fill=c if rnd.random() < 0.6 else None, outline=c, width=rnd.randint(1, 4))
        elif kind == 1:
            d.ellipse([x, y, x + w, y + h], fill=c)
        elif kind == 2:
            d.line([(x, y), (x + rnd.uniform(-200, 200), y + rnd.uniform(-200, 200))], fill=c, width=rnd.randint(1, 8))
        else:  # a railing: evenly spaced bars
            n = rnd.randint(4, 12)
            for i in range(n):
                bx = x + i * w / n
                d.rectangle([bx, y, bx + max(2, w / n / 3), y + h], fill=c)
    for _ in range(rnd.randint(0, 4)):
        s = "".join(rnd.choice(LETTERS + DIGITS) for _ in range(rnd.randint(1, 3)))
        size = rnd.randint(14, 90)
        font = ImageFont.truetype(rnd.choice(FONTS)[1], size)
        d.text((rnd.uniform(0, WIDTH - size * 2), rnd.uniform(0, HEIGHT - size)), s, font=font, fill=random_colour(rnd))


def plate_image(rnd, text, font_path, dark_on_light, pw, ph, ss):
    """The plate upright at ss times its frame size (RGBA), and the character box in it."""
    w, h = int(round(pw * ss)), int(round(ph * ss))
    if dark_on_light:
        ground = rnd.choice([(235, 235, 230), (245, 240, 215), (240, 205, 40), (225, 230, 235)])
        ink = random_colour(rnd, 0, 40)
    else:
        ground = rnd.choice([(25, 25, 25), (20, 40, 110), (15, 70, 35), (90, 20, 20)])
        ink = (235, 235, 230) if rnd.random() < 0.8 else (245, 215, 60)
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    radius = int(h * rnd.uniform(0.05, 0.2))
    d.rounded_rectangle([0, 0, w - 1, h - 1], radius=radius, fill=ground + (255,))
    rim = max(1, int(h * rnd.uniform(0.03, 0.06)))
    inset = int(h * rnd.uniform(0.04, 0.09))
    d.rounded_rectangle([inset, inset, w - 1 - inset, h - 1 - inset], radius=max(1, radius - inset), outline=ink + (255,), width=rim)
    # The text drawn large, then fitted: its capitals 58-70 % of the plate's height, squeezed
    # (never stretched) to fit inside the rim, and kept clear of it (by at least 5 % of the
    # plate's height above and below, 8 % at the sides), as a plate's characters are.
    big = 200
    font = ImageFont.truetype(font_path, big)
    spaced = text.replace(" ", "  ") if rnd.random() < 0.5 else text
    l, t, r, b = font.getbbox(spaced)
    glyphs = Image.new("L", (r - l + 8, b - t + 8), 0)
    ImageDraw.Draw(glyphs).text((4 - l, 4 - t), spaced, font=font, fill=255)
    glyphs = glyphs.crop(glyphs.getbbox())
    inner_x, inner_y = inset + rim + 0.08 * h, inset + rim + 0.05 * h
    cap = min(h * rnd.uniform(0.58, 0.7), h - 2 * inner_y)
    tw = min(glyphs.width * cap / glyphs.height, w - 2 * inner_x)
    glyphs = glyphs.resize((max(1, int(round(tw))), max(1, int(round(cap)))), Image.LANCZOS)
    slack_x = max(0.0, (w - 2 * inner_x - glyphs.width) / 2)
    slack_y = max(0.0, (h - 2 * inner_y - glyphs.height) / 2)
    gx = int(round((w - glyphs.width) / 2 + rnd.uniform(-1, 1) * min(slack_x, 0.02 * w)))
    gy = int(round((h - glyphs.height) / 2 + rnd.uniform(-1, 1) * min(slack_y, 0.04 * h)))
    img.paste(Image.new("RGBA", glyphs.size, ink + (255,)), (gx, gy), glyphs)
    return img, (gx, gy, gx + glyphs.width, gy + glyphs.height)


def draw_plate(frame, rnd, text, font_path, dark_on_light, place=None):
    """Draws the plate into the frame on a car; returns its width, character height and the
    character box's corners in the frame. `place` (width, centre x, centre y) puts it there
    instead of at random (the random draws are the same either way)."""
    pw = rnd.uniform(120, 220)
    aspect = rnd.uniform(3.4, 4.7)
    if place:
        pw = place[0]
    ph = pw / aspect
    ss = 3  # drawn at three times the size, turned and shrunk in one perspective map, then averaged
    img, (bx0, by0, bx1, by1) = plate_image(rnd, text, font_path, dark_on_light, pw, ph, ss)
    margin = pw * 0.8
    cx, cy = rnd.uniform(margin, WIDTH - margin), rnd.uniform(HEIGHT * 0.3, HEIGHT - ph * 2)
    if place:
        cx, cy = place[1], place[2]
    car(ImageDraw.Draw(frame), rnd, cx, cy, pw)
    # Corners: a rectangle pw x ph, keystoned (its sides and its top and bottom of different
    # lengths, up to 12 %), then turned up to 6 degrees about its centre.
    k_side, k_top = rnd.uniform(-0.12, 0.12), rnd.uniform(-0.12, 0.12)
    hl, hr = ph * (1 + k_side / 2), ph * (1 - k_side / 2)
    wt, wb = pw * (1 + k_top / 2), pw * (1 - k_top / 2)
    corners = [(-wt / 2, -hl / 2), (wt / 2, -hr / 2), (wb / 2, hr / 2), (-wb / 2, hl / 2)]
    a = math.radians(rnd.uniform(-6, 6))
    dst = [(cx + x * math.cos(a) - y * math.sin(a), cy + x * math.sin(a) + y * math.cos(a)) for x, y in corners]
    x0, y0 = math.floor(min(p[0] for p in dst)) - 2, math.floor(min(p[1] for p in dst)) - 2
    x1, y1 = math.ceil(max(p[0] for p in dst)) + 2, math.ceil(max(p[1] for p in dst)) + 2
    src = [(0, 0), (img.width, 0), (img.width, img.height), (0, img.height)]
    local = [((x - x0) * ss, (y - y0) * ss) for x, y in dst]
    warped = img.transform(((x1 - x0) * ss, (y1 - y0) * ss), Image.PERSPECTIVE, perspective_coefficients(local, src),
                           Image.BICUBIC)
    warped = warped.resize((x1 - x0, y1 - y0), Image.BOX)
    frame.paste(warped, (x0, y0), warped)
    forward = perspective_coefficients(src, dst)  # plate pixels to frame pixels
    box = [apply_homography(forward, x, y) for x, y in ((bx0, by0), (bx1, by0), (bx1, by1), (bx0, by1))]
    cap = ((box[3][1] - box[0][1]) + (box[2][1] - box[1][1])) / 2
    return pw, cap, box


def finish(frame, rnd, nrg):
    """Uneven light, blur, noise; returns the frame as Pillow's image."""
    a = np.asarray(frame, float)
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH]
    gx, gy = rnd.uniform(-0.5, 0.5), rnd.uniform(-0.5, 0.5)
    light = 1 + gx * (xx / WIDTH - 0.5) + gy * (yy / HEIGHT - 0.5)
    sx, sy, r = rnd.uniform(0, WIDTH), rnd.uniform(0, HEIGHT), rnd.uniform(150, 600)
    light += rnd.uniform(-0.35, 0.35) * np.exp(-((xx - sx) ** 2 + (yy - sy) ** 2) / (2 * r * r))
    a *= (light * rnd.uniform(0.7, 1.15))[:, :, None]
    img = Image.fromarray(a.clip(0, 255).astype(np.uint8), "RGB")
    if rnd.random() < 0.3:  # motion: the average of copies shifted along a short stroke
        n, angle = rnd.randint(2, 5), rnd.uniform(0, math.pi)
        b = np.asarray(img, float)
        acc = np.zeros_like(b)
        for i in range(n):
            dx, dy = int(round(i * math.cos(angle))), int(round(i * math.sin(angle)))
            acc += np.roll(b, (dy, dx), axis=(0, 1))
        img = Image.fromarray((acc / n).clip(0, 255).astype(np.uint8), "RGB")
    else:
        img = img.filter(ImageFilter.GaussianBlur(rnd.uniform(0.3, 1.4)))
    a = np.asarray(img, float) + nrg.normal(0, rnd.uniform(1.5, 7), (HEIGHT, WIDTH, 1))
    return Image.fromarray(a.clip(0, 255).astype(np.uint8), "RGB")


def draw_frame(seed, index, with_plate, place=None, noise_index=None):
    """Frame `index` of the seed; `place` puts its plate (see draw_plate), and `noise_index`
    draws its noise as that frame's (the scene stays that of `index`)."""
    rnd = random.Random(seed * 1_000_003 + index)
    nrg = np.random.default_rng([seed, index if noise_index is None else noise_index])
    frame = background(rnd, nrg)
    d = ImageDraw.Draw(frame)
    clutter(d, rnd)
    truth = {"text": "", "font": "", "layout": "", "polarity": "", "width": 0, "cap": 0, "box": []}
    if with_plate:
        name, path, _ = FONTS[index % len(FONTS)]
        layout = LAYOUTS[(index // len(FONTS)) % len(LAYOUTS)]
        text = text_of_layout(layout, rnd)
        dark_on_light = rnd.random() < 0.6
        pw, cap, box = draw_plate(frame, rnd, text, path, dark_on_light, place)
        truth = {"text": text.replace(" ", "").replace("-", ""), "font": name, "layout": layout,
                 "polarity": "dark" if dark_on_light else "light", "width": pw, "cap": cap, "box": box}
    elif rnd.random() < 0.7:  # a car without its plate
        pw = rnd.uniform(120, 220)
        car(d, rnd, rnd.uniform(pw, WIDTH - pw), rnd.uniform(HEIGHT * 0.3, HEIGHT - pw), pw)
    return finish(frame, rnd, nrg), truth


SEQUENCE_FRAMES = 30


def write_sequences(out, seed, count, growth=None):
    """`count` approaching sequences and as many receding ones: DIR/approach-NN/ and
    DIR/recede-NN/, each SEQUENCE_FRAMES frames (00.jpg ...) of one car's scene, its plate growing
    from 100 to 330 pixels wide (4.2 % a frame) while it moves down the frame (a car coming
    towards a camera above the road), or the same backwards; with `growth` (percent a frame)
    from 120 pixels by that much a frame instead (2 %: to 213 pixels, a car at walking pace or a
    camera far up the road). Each folder's truth.tsv as the frames' table (its first line, the
    plate's). Noise and JPEG are each frame's own."""
    for n in range(count):
        index = 50_000 + n
        for way in ("approach", "recede"):
            folder = os.path.join(out, f"{way}-{n:02d}")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "truth.tsv"), "w", encoding="utf-8") as truth_file:
                for f in range(SEQUENCE_FRAMES):
                    step = f if way == "approach" else SEQUENCE_FRAMES - 1 - f
                    k = step / (SEQUENCE_FRAMES - 1)
                    width = 100 * (3.3 ** k) if growth is None else 120 * (1 + growth / 100) ** step
                    place = (width, WIDTH * (0.45 + 0.1 * k), HEIGHT * (0.3 + 0.45 * k))
                    img, t = draw_frame(seed, index, True, place, noise_index=index * 100 + f)
                    name = f"{f:02d}.jpg"
                    rnd = random.Random(seed * 7_919 + index * 100 + f)
                    img.save(os.path.join(folder, name), "JPEG", quality=rnd.randint(40, 92))
                    write_truth(truth_file, name, t)


def write_truth(truth_file, name, t):
    box = " ".join(f"{x:.1f},{y:.1f}" for x, y in t["box"])
    truth_file.write(f"{name}\t{t['text']}\t{t['font']}\t{t['layout']}\t{t['polarity']}\t{t['width']:.1f}"
                     f"\t{t['cap']:.1f}\t{box}\n")


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--out", required=True)
    p.add_argument("--plates", type=int, default=1000)
    p.add_argument("--clutter", type=int, default=200)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--sequences", type=int, default=0, help="draw this many approaching and receding sequences instead")
    p.add_argument("--growth", type=float, default=None,
                   help="the sequences' plates grow (or shrink) by this many percent a frame, from 120 pixels")
    args = p.parse_args(argv)
    missing = missing_fonts()
    if missing:
        sys.exit("plate_frames: font files missing (scripts/install-deps installs them): " + ", ".join(missing))
    os.makedirs(args.out, exist_ok=True)
    if args.sequences:
        write_sequences(args.out, args.seed, args.sequences, args.growth)
        return 0
    with open(os.path.join(args.out, "truth.tsv"), "w", encoding="utf-8") as truth_file:
        for i in range(args.plates + args.clutter):
            img, t = draw_frame(args.seed, i, i < args.plates)
            name = f"{i:04d}.jpg"
            rnd = random.Random(args.seed * 7_919 + i)
            img.save(os.path.join(args.out, name), "JPEG", quality=rnd.randint(40, 92))
            write_truth(truth_file, name, t)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
