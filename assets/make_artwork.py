#!/usr/bin/python3
"""Draws Tessaline's artwork: the white wordmark of the top bar (assets/images/Logo.png) and the
application icon, the wordmark's "T" in white on a red rounded square (data/icons/hicolor/).

The wordmark is drawn three times larger than it shows, because the top bar draws the logo at
scale 3 (one logical unit covers three image pixels), which keeps it crisp on HiDPI screens.
The icon is drawn afresh at every size rather than scaled from one picture, so the small ones
stay sharp. Both results are committed, so a build needs neither Python nor the font.
Run it again after changing the artwork; it needs python3-cairo and fonts-dejavu-core.
"""

import math
import os
import sys

import cairo

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "DejaVu Sans"
WORD = "Tessaline"
SCALE = 3
WHITE = (1.0, 1.0, 1.0)
# The top bar's red, #CF2017.
RED = (0xCF / 255, 0x20 / 255, 0x17 / 255)
# The default application id; CMake renames the icons when a build is given another one.
APP_ID = "org.tessaline.Tessaline"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
# Scalable icons are drawn on the 128-unit canvas hicolor's scalable icons conventionally use.
SVG_CANVAS = 128
SYMBOLIC_CANVAS = 16
# GTK recolours symbolic icons with the text colour; this grey is what they look like elsewhere.
SYMBOLIC_GREY = (0x2E / 255, 0x34 / 255, 0x36 / 255)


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


def rounded_square(ctx, x, y, side, radius):
    ctx.new_sub_path()
    ctx.arc(x + side - radius, y + radius, radius, -math.pi / 2, 0)
    ctx.arc(x + side - radius, y + side - radius, radius, 0, math.pi / 2)
    ctx.arc(x + radius, y + side - radius, radius, math.pi / 2, math.pi)
    ctx.arc(x + radius, y + radius, radius, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def letter_t_path(ctx, ink_height, centre_x, centre_y, snap):
    """Puts the wordmark's "T" into the path, its ink ink_height tall and centred on the point.

    With snap, the letter moves so that the top and left edges of its bar fall between pixels,
    which keeps the small bitmaps crisper than an edge smeared over two pixel rows.
    """
    # One unhinted outline, scaled: hinting would reshape the letter differently at every size.
    options = cairo.FontOptions()
    options.set_hint_style(cairo.HINT_STYLE_NONE)
    options.set_hint_metrics(cairo.HINT_METRICS_OFF)
    outline_size = 100

    def select(context):
        context.select_font_face(FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
        context.set_font_size(outline_size)
        context.set_font_options(options)

    probe = cairo.Context(cairo.ImageSurface(cairo.FORMAT_ARGB32, 1, 1))
    select(probe)
    probe.move_to(0, 0)
    probe.text_path("T")
    # The outline's own bounds, not the text metrics, so the letter sits truly centred.
    x0, y0, x1, y1 = probe.fill_extents()
    scale = ink_height / (y1 - y0)
    dx = centre_x - (x0 + x1) / 2 * scale
    dy = centre_y - (y0 + y1) / 2 * scale
    if snap:
        dx = round(dx + x0 * scale) - x0 * scale
        dy = round(dy + y0 * scale) - y0 * scale
    ctx.save()
    ctx.translate(dx, dy)
    ctx.scale(scale, scale)
    select(ctx)
    ctx.move_to(0, 0)
    ctx.text_path("T")
    ctx.restore()


def mark(ctx, size, snap):
    """Draws the icon on a size x size canvas: the red rounded square, then the white "T"."""
    # A thin margin, as hicolor application icons keep, and corners soft but clearly square.
    margin = max(1, round(size / 16)) if snap else size / 16
    side = size - 2 * margin
    rounded_square(ctx, margin, margin, side, side * 0.1875)
    ctx.set_source_rgb(*RED)
    ctx.fill()
    letter_t_path(ctx, side * 0.58, size / 2, size / 2, snap)
    ctx.set_source_rgb(*WHITE)
    ctx.fill()


def icon_png(path, size):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, size, size)
    mark(cairo.Context(surface), size, snap=True)
    surface.write_to_png(path)


def svg_surface(path, size):
    surface = cairo.SVGSurface(path, size, size)
    # Pixels rather than cairo's default points, so the canvas is the size the theme expects.
    surface.set_document_unit(cairo.SVGUnit.PX)
    return surface


def icon_svg(path):
    surface = svg_surface(path, SVG_CANVAS)
    mark(cairo.Context(surface), SVG_CANVAS, snap=False)
    surface.finish()


def icon_symbolic(path):
    """The same mark in one colour: the square with the "T" cut out of it."""
    size = SYMBOLIC_CANVAS
    surface = svg_surface(path, size)
    ctx = cairo.Context(surface)
    side = size - 2
    rounded_square(ctx, 1, 1, side, side * 0.1875)
    letter_t_path(ctx, side * 0.58, size / 2, size / 2, snap=True)
    ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    ctx.set_source_rgb(*SYMBOLIC_GREY)
    ctx.fill()
    surface.finish()


def icons(root):
    """Writes the icon into a hicolor theme tree under root and returns the files written."""
    written = []
    for size in ICON_SIZES:
        out = os.path.join(root, f"{size}x{size}", "apps", f"{APP_ID}.png")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        icon_png(out, size)
        written.append(out)
    for folder, name, draw in (("scalable", f"{APP_ID}.svg", icon_svg),
                               ("symbolic", f"{APP_ID}-symbolic.svg", icon_symbolic)):
        out = os.path.join(root, folder, "apps", name)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        draw(out)
        written.append(out)
    return written


def main():
    out = os.path.join(HERE, "images", "Logo.png")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    w, h = logo(out)
    print(f"{os.path.relpath(out)}: {w}x{h} pixels, {w // SCALE}x{h // SCALE} units at scale {SCALE}")
    for path in icons(os.path.join(HERE, os.pardir, "data", "icons", "hicolor")):
        print(os.path.relpath(path))
    return 0


if __name__ == "__main__":
    sys.exit(main())
