#!/usr/bin/python3
"""Draws the program icon (app/ui/icon.png, 128x128): a screen with a pointer on the brand blue."""
import math
import sys

import cairo

SIZE = 128


def rounded_rect(ctx, x, y, w, h, r):
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def main(path):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, SIZE, SIZE)
    ctx = cairo.Context(surface)

    background = cairo.LinearGradient(0, 0, 0, SIZE)
    background.add_color_stop_rgb(0, 0x14 / 255, 0x34 / 255, 0x6F / 255)
    background.add_color_stop_rgb(1, 0x0D / 255, 0x26 / 255, 0x54 / 255)
    rounded_rect(ctx, 0, 0, SIZE, SIZE, 28)
    ctx.set_source(background)
    ctx.fill()

    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.set_source_rgb(1, 1, 1)
    ctx.set_line_width(8)
    rounded_rect(ctx, 22, 28, 84, 58, 9)
    ctx.stroke()
    ctx.move_to(64, 86)
    ctx.line_to(64, 100)
    ctx.move_to(46, 102)
    ctx.line_to(82, 102)
    ctx.stroke()

    ctx.move_to(56, 42)
    ctx.line_to(56, 76)
    ctx.line_to(65, 67)
    ctx.line_to(72, 80)
    ctx.line_to(78, 77)
    ctx.line_to(71, 64)
    ctx.line_to(83, 63)
    ctx.close_path()
    ctx.set_source_rgb(0x14 / 255, 0xB8 / 255, 0xA6 / 255)
    ctx.fill_preserve()
    ctx.set_line_width(3)
    ctx.set_source_rgb(0x0D / 255, 0x26 / 255, 0x54 / 255)
    ctx.stroke()

    surface.write_to_png(path)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "app/ui/icon.png")
