#!/usr/bin/python3
"""Builds the two variable TrueType fonts of the page from the registry's web-font package.

The package ships each font cut into script subsets (latin, latin-ext, vietnamese) as WOFF2.
This joins the subsets of one font back into one TrueType file with every glyph they hold,
keeping the variation data, so that text such as "Crème Brûlée" or "Łódź" never falls back.

Usage (Debian: python3-fonttools python3-brotli; the package unpacked by `npm pack`):
  make-fonts.py BRICOLAGE_FILES_DIR ATKINSON_FILES_DIR [OUT_DIR]
"""

import os
import sys

from fontTools.ttLib import TTFont

# (output file, family name, PostScript name, subset files in order; the first is the base)
FONTS = [
    ('bricolage.ttf', 'Bricolage Grotesque', 'BricolageGrotesque', 0, [
        'bricolage-grotesque-latin-standard-normal.woff2',
        'bricolage-grotesque-latin-ext-standard-normal.woff2',
        'bricolage-grotesque-vietnamese-standard-normal.woff2',
    ]),
    ('atkinson-next.ttf', 'Atkinson Hyperlegible Next', 'AtkinsonHyperlegibleNext', 1, [
        'atkinson-hyperlegible-next-latin-wght-normal.woff2',
        'atkinson-hyperlegible-next-latin-ext-wght-normal.woff2',
    ]),
]


def fail(message):
    sys.exit('make-fonts: ' + message)


def add_subset(base, extra, label):
    """Copies into `base` every glyph of `extra` it lacks, with metrics, variations and cmap."""
    for font in (base, extra):
        for tag in font.keys():
            if tag != 'GlyphOrder':
                font[tag]
    base_order = list(base.getGlyphOrder())
    known = set(base_order)
    glyf, extra_glyf = base['glyf'], extra['glyf']
    for name in extra.getGlyphOrder():
        if name in known:
            # The subsets come from one source, so a shared name must be the same glyph.
            if base['hmtx'][name] != extra['hmtx'][name]:
                fail(f'{label}: glyph {name} differs between subsets')
            continue
        glyf.glyphs[name] = extra_glyf[name]
        base['hmtx'][name] = extra['hmtx'][name]
        base['gvar'].variations[name] = extra['gvar'].variations.get(name, [])
        base_order.append(name)
        known.add(name)
    base.setGlyphOrder(base_order)
    glyf.glyphOrder = base_order
    extra_map = extra.getBestCmap()
    for table in base['cmap'].tables:
        if table.isUnicode():
            for code, name in extra_map.items():
                if table.format == 4 and code > 0xFFFF:
                    continue
                table.cmap.setdefault(code, name)


def set_names(font, family, postscript):
    names = font['name']
    for name_id in (16, 17):
        names.removeNames(nameID=name_id)
    for record in list(names.names):
        if record.nameID in (1, 2, 3, 4, 6):
            names.removeNames(nameID=record.nameID)
    for name_id, text in ((1, family), (2, 'Regular'), (3, postscript + '-Regular'),
                          (4, family + ' Regular'), (6, postscript + '-Regular')):
        names.setName(text, name_id, 3, 1, 0x409)
        names.setName(text, name_id, 1, 0, 0)


def build(source_dir, out_dir, out_name, family, postscript, files):
    paths = [os.path.join(source_dir, name) for name in files]
    for path in paths:
        if not os.path.isfile(path):
            fail(f'missing {path}')
    base = TTFont(paths[0], lazy=None)
    for path in paths[1:]:
        add_subset(base, TTFont(path, lazy=None), out_name)
    # The advance-width variation store indexes the base subset's glyphs only; without it the
    # engines take advance variations from the glyph variations, which hold them for every glyph.
    if 'HVAR' in base:
        del base['HVAR']
    set_names(base, family, postscript)
    base.flavor = None
    target = os.path.join(out_dir, out_name)
    base.save(target)
    check = TTFont(target)
    axes = ', '.join(f'{a.axisTag} {a.minValue:g}-{a.maxValue:g}' for a in check['fvar'].axes)
    print(f'{target}: {len(check.getGlyphOrder())} glyphs, {len(check.getBestCmap())} characters, {axes}')


def main():
    if len(sys.argv) not in (3, 4):
        fail(__doc__.strip().splitlines()[-1].strip())
    out_dir = sys.argv[3] if len(sys.argv) == 4 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'client', 'fonts')
    for out_name, family, postscript, source, files in FONTS:
        build(sys.argv[1 + source], out_dir, out_name, family, postscript, files)


if __name__ == '__main__':
    main()
