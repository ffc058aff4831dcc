#!/usr/bin/python3
"""Makes the page's logos and every bitmap icon from the two drawn SVGs.

Sources: client/img/notes-icon.svg (the app icon) and client/img/mark.svg (the mark). Written:
the light and dark logos (the mark and the product name, its letters outlined from the heading
font so the logo needs no font), the page and touch icons, the web manifest icons, and the
shell's icons/ (32x32.png is the window and tray icon the shell build reads).

Needs Debian's librsvg2-bin (rsvg-convert), imagemagick (convert) and python3-fonttools.
The outputs are committed, so a build never runs this.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
IMG = os.path.join(ROOT, 'client', 'img')
ICONS = os.path.join(ROOT, 'icons')
FONT = os.path.join(ROOT, 'client', 'fonts', 'bricolage.ttf')

NAVY = '#1F2438'
BLUE = '#266BD9'
YELLOW = '#FFCC33'
FOLD = '#E0A800'
WHITE = '#FFFFFF'

LOGO_WIDTH, LOGO_HEIGHT = 347, 64


def run(*args):
    subprocess.run(args, check=True)


def svg_inner(path):
    """The drawing inside an SVG file's root element."""
    text = open(path, encoding='utf-8').read()
    return re.sub(r'^\s*<svg[^>]*>|</svg>\s*$', '', text.strip())


def word_paths(font, text, size, x, baseline):
    """Outlines of `text` set at `size` pixels from (x, baseline); returns (path data, width)."""
    glyphs = font.getGlyphSet()
    cmap = font.getBestCmap()
    scale = size / font['head'].unitsPerEm
    parts = []
    pen_x = 0
    for char in text:
        name = cmap[ord(char)]
        pen = SVGPathPen(glyphs)
        glyphs[name].draw(TransformPen(pen, (scale, 0, 0, -scale, x + pen_x * scale, baseline)))
        parts.append(pen.getCommands())
        pen_x += font['hmtx'][name][0]
    return ''.join(parts), pen_x * scale


def logo(font, first_colour):
    """The mark, then "Tessik" in `first_colour` and "Notes" in navy on a yellow label."""
    first_x, gap, pad = 76, 10, 13
    # Size the words so that the name fills the width after the mark.
    _, first_unit = word_paths(font, 'Tessik', 1, 0, 0)
    _, second_unit = word_paths(font, 'Notes', 1, 0, 0)
    size = (LOGO_WIDTH - first_x - gap - 2 * pad) / (first_unit + second_unit)
    baseline = 32 + size * 0.35
    label_x = first_x + first_unit * size + gap
    label_width = LOGO_WIDTH - label_x
    second_width = second_unit * size
    first, _ = word_paths(font, 'Tessik', size, first_x, baseline)
    second, _ = word_paths(font, 'Notes', size, label_x + (label_width - second_width) / 2, baseline)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{LOGO_WIDTH}" height="{LOGO_HEIGHT}" '
            f'viewBox="0 0 {LOGO_WIDTH} {LOGO_HEIGHT}">{svg_inner(os.path.join(IMG, "mark.svg"))}'
            f'<path fill="{first_colour}" d="{first}"/>'
            f'<rect x="{label_x:.1f}" y="10" width="{label_width:.1f}" height="44" rx="9" fill="{YELLOW}"/>'
            f'<path fill="{NAVY}" d="{second}"/></svg>\n')


def glyph_on_yellow(path, scale):
    """An opaque square icon: the glyph of the app icon on full yellow, scaled about the centre."""
    glyph = svg_inner(os.path.join(IMG, 'notes-icon.svg'))
    # Keep only the glyph strokes (the last two paths) of the app icon.
    strokes = ''.join(re.findall(r'<path fill="none"[^>]*/>', glyph))
    offset = 32 - 32 * scale
    with open(path, 'w', encoding='utf-8') as out:
        out.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">'
                  f'<rect width="64" height="64" fill="{YELLOW}"/>'
                  f'<g transform="translate({offset:.2f} {offset:.2f}) scale({scale})">{strokes}</g></svg>\n')


def png(svg, size, out, background=None):
    args = ['rsvg-convert', '-w', str(size), '-h', str(size)]
    if background:
        args += ['-b', background]
    run(*args, svg, '-o', out)


def icns(pngs, out):
    """Apple icon file: PNG entries under their size types."""
    types = {16: b'icp4', 32: b'icp5', 64: b'icp6', 128: b'ic07', 256: b'ic08', 512: b'ic09'}
    body = b''
    for size, path in pngs:
        data = open(path, 'rb').read()
        body += types[size] + struct.pack('>I', len(data) + 8) + data
    with open(out, 'wb') as handle:
        handle.write(b'icns' + struct.pack('>I', len(body) + 8) + body)


def main():
    for tool in ('rsvg-convert', 'convert'):
        if subprocess.run(['which', tool], capture_output=True).returncode != 0:
            sys.exit(f'make-images: {tool} is needed')
    font = instancer.instantiateVariableFont(TTFont(FONT), {'wght': 800, 'opsz': 96, 'wdth': 100})
    for scheme, colour in (('light', NAVY), ('dark', WHITE)):
        with open(os.path.join(IMG, f'tessik-notes-{scheme}.svg'), 'w', encoding='utf-8') as out:
            out.write(logo(font, colour))

    icon = os.path.join(IMG, 'notes-icon.svg')
    with tempfile.TemporaryDirectory() as tmp:
        sizes = {}
        for size in (16, 32, 64, 128, 256, 512):
            sizes[size] = os.path.join(tmp, f'{size}.png')
            png(icon, size, sizes[size])
        run('convert', sizes[16], sizes[32], sizes[64], os.path.join(IMG, 'favicon.ico'))
        png(icon, 192, os.path.join(IMG, 'icon-192.png'))
        png(icon, 512, os.path.join(IMG, 'icon-512.png'))
        touch = os.path.join(tmp, 'touch.svg')
        glyph_on_yellow(touch, 0.9)
        png(touch, 180, os.path.join(IMG, 'apple-touch-icon.png'))
        # Maskable icons are cropped to a circle of 80% of the side: the glyph stays well inside.
        maskable = os.path.join(tmp, 'maskable.svg')
        glyph_on_yellow(maskable, 0.6)
        png(maskable, 512, os.path.join(IMG, 'maskable-512.png'))

        png(icon, 32, os.path.join(ICONS, '32x32.png'))
        png(icon, 128, os.path.join(ICONS, '128x128.png'))
        png(icon, 256, os.path.join(ICONS, '128x128@2x.png'))
        run('convert', sizes[16], sizes[32], sizes[64], sizes[128], sizes[256], os.path.join(ICONS, 'icon.ico'))
        icns([(size, sizes[size]) for size in (16, 32, 64, 128, 256, 512)], os.path.join(ICONS, 'icon.icns'))


if __name__ == '__main__':
    main()
