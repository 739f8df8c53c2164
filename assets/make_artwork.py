#!/usr/bin/python3
"""Draws Tessaline's artwork: the white wordmark of the top bar (assets/images/Logo.png).

The wordmark is drawn three times larger than it shows, because the top bar draws the logo at
scale 3 (one logical unit covers three image pixels), which keeps it crisp on HiDPI screens.
Run it again after changing the artwork; it needs python3-cairo and fonts-dejavu-core.
"""

import os
import sys

import cairo

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "DejaVu Sans"
WORD = "Tessaline"
SCALE = 3
WHITE = (1.0, 1.0, 1.0)


def wordmark_path(ctx, size):
    """Puts the wordmark's outline into the context's path and returns its extents."""
    ctx.select_font_face(FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    ctx.set_font_size(size)
    ext = ctx.text_extents(WORD)
    ctx.move_to(-ext.x_bearing, -ext.y_bearing)
    ctx.text_path(WORD)
    return ext


def logo(path):
    # Logical size about 120 x 22, so that it sits inside a 46-unit top bar with room to spare.
    size = 22 * SCALE
    probe = cairo.Context(cairo.ImageSurface(cairo.FORMAT_ARGB32, 1, 1))
    probe.select_font_face(FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    probe.set_font_size(size)
    ext = probe.text_extents(WORD)
    margin = 2 * SCALE
    width = int(ext.width + 2 * margin + 0.999)
    height = int(ext.height + 2 * margin + 0.999)
    # Whole logical units, so the picture does not land between pixels.
    width += (-width) % SCALE
    height += (-height) % SCALE
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    ctx = cairo.Context(surface)
    ctx.translate((width - ext.width) / 2, (height - ext.height) / 2)
    wordmark_path(ctx, size)
    ctx.set_source_rgb(*WHITE)
    ctx.fill()
    surface.write_to_png(path)
    return width, height


def main():
    out = os.path.join(HERE, "images", "Logo.png")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    w, h = logo(out)
    print(f"{os.path.relpath(out)}: {w}x{h} pixels, {w // SCALE}x{h // SCALE} units at scale {SCALE}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
