#!/usr/bin/python3
"""Draws a terminal screen, as `tmux capture-pane -e -p -N` prints it, as a PNG picture.

    ansi_to_png.py SCREEN.ansi OUT.png [--cursor COLUMN,ROW] [--font FONT.ttf]
                   [--scale N] [--margin PIXELS]

Each row of the text is one row of cells; SGR sequences set the colours, with the
16 colours of a PC's text mode (bold makes a dark foreground bright). COLUMN and ROW
count from 0, as tmux's cursor_x and cursor_y do. Every row of the screen is drawn,
the empty ones too, inside a grey margin, and everything is drawn N times the size
(default 2, sharp on high-density displays). Needs python3-pil."""

import argparse
import re

from PIL import Image, ImageDraw, ImageFont

PALETTE = [
    (0, 0, 0), (170, 0, 0), (0, 170, 0), (170, 85, 0),
    (0, 0, 170), (170, 0, 170), (0, 170, 170), (170, 170, 170),
    (85, 85, 85), (255, 85, 85), (85, 255, 85), (255, 255, 85),
    (85, 85, 255), (255, 85, 255), (85, 255, 255), (255, 255, 255),
]
MARGIN = (48, 48, 48)
DEFAULT_FOREGROUND = 7
DEFAULT_BACKGROUND = 0
SEQUENCE = re.compile(r"\x1b\[([0-9;]*)([A-Za-z])")


def xterm_colour(n):
    """One of the 256 colours of 38;5;n and 48;5;n."""
    if n < 16:
        return PALETTE[n]
    if n < 232:
        n -= 16
        steps = [0, 95, 135, 175, 215, 255]
        return (steps[n // 36], steps[n // 6 % 6], steps[n % 6])
    grey = 8 + 10 * (n - 232)
    return (grey, grey, grey)


class Pen:
    def __init__(self):
        self.reset()

    def reset(self):
        self.foreground = DEFAULT_FOREGROUND
        self.background = DEFAULT_BACKGROUND
        self.bold = False
        self.reverse = False

    def apply(self, params):
        numbers = [int(p) if p else 0 for p in params.split(";")] if params else [0]
        i = 0
        while i < len(numbers):
            p = numbers[i]
            if p == 0:
                self.reset()
            elif p == 1:
                self.bold = True
            elif p == 22:
                self.bold = False
            elif p == 7:
                self.reverse = True
            elif p == 27:
                self.reverse = False
            elif 30 <= p <= 37:
                self.foreground = p - 30
            elif 90 <= p <= 97:
                self.foreground = p - 90 + 8
            elif 40 <= p <= 47:
                self.background = p - 40
            elif 100 <= p <= 107:
                self.background = p - 100 + 8
            elif p == 39:
                self.foreground = DEFAULT_FOREGROUND
            elif p == 49:
                self.background = DEFAULT_BACKGROUND
            elif p in (38, 48) and i + 2 < len(numbers) and numbers[i + 1] == 5:
                colour = ("xterm", numbers[i + 2])
                if p == 38:
                    self.foreground = colour
                else:
                    self.background = colour
                i += 2
            i += 1

    def colours(self):
        def rgb(colour, brighten):
            if isinstance(colour, tuple):
                return xterm_colour(colour[1])
            if brighten and colour < 8:
                colour += 8
            return PALETTE[colour]

        foreground = rgb(self.foreground, self.bold)
        background = rgb(self.background, False)
        return (background, foreground) if self.reverse else (foreground, background)


def cells_of(text, columns, rows):
    """The screen as rows of (character, foreground, background)."""
    pen = Pen()
    screen = []
    for line in text.split("\n")[:rows]:
        row = []
        at = 0
        while at < len(line):
            match = SEQUENCE.match(line, at)
            if match:
                if match.group(2) == "m":
                    pen.apply(match.group(1))
                at = match.end()
                continue
            foreground, background = pen.colours()
            row.append((line[at], foreground, background))
            at += 1
        blank = (" ",) + pen.colours()
        screen.append((row + [blank] * columns)[:columns])
    while len(screen) < rows:
        screen.append([(" ",) + Pen().colours()] * columns)
    return screen


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("screen")
    parser.add_argument("picture")
    parser.add_argument("--cursor", default=None)
    parser.add_argument("--font", default="/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf")
    parser.add_argument("--size", type=int, default=16)
    parser.add_argument("--columns", type=int, default=80)
    parser.add_argument("--rows", type=int, default=25)
    parser.add_argument("--scale", type=int, default=2)
    parser.add_argument("--margin", type=int, default=12, help="pixels at scale 1")
    args = parser.parse_args()

    with open(args.screen, encoding="utf-8") as f:
        screen = cells_of(f.read(), args.columns, args.rows)
    font = ImageFont.truetype(args.font, args.size * args.scale)
    ascent, descent = font.getmetrics()
    width = round(font.getlength("M"))
    height = ascent + descent
    margin = args.margin * args.scale
    image = Image.new(
        "RGB", (width * args.columns + 2 * margin, height * args.rows + 2 * margin), MARGIN
    )
    draw = ImageDraw.Draw(image)
    for y, row in enumerate(screen):
        for x, (character, foreground, background) in enumerate(row):
            left, top = margin + x * width, margin + y * height
            draw.rectangle([left, top, left + width - 1, top + height - 1], fill=background)
            if character != " ":
                draw.text((left, top), character, font=font, fill=foreground)
    if args.cursor:
        x, y = (int(n) for n in args.cursor.split(","))
        _, foreground, _ = screen[y][x]
        left, top = margin + x * width, margin + y * height
        thickness = 2 * args.scale
        draw.rectangle(
            [left, top + height - thickness - 1, left + width - 1, top + height - 2],
            fill=foreground,
        )
    image.save(args.picture, optimize=True)


if __name__ == "__main__":
    main()
