#!/usr/bin/python3
"""What 30,000 note records cost the web process, by how their documents come back from a copy:
the records are made in a page as the store holds them, copied through structuredClone (the
engine's copy of a stored value, as an IndexedDB read gives it back) and kept in a Map; the web
process's RSS is read 4 s after the page says it is done, against an empty page, in the start-up
floor (bench/startup/floor.c). Shapes:
- bytes: the document and acknowledged state vector as byte arrays (the store before version 3);
- text: the same bytes as text, one character a byte, made into byte arrays after the copy (the
  store now);
- kept: the same text kept as it came back from the copy, made into bytes only where a document
  is read;
- none: no document at all (what it would be with the documents kept out of memory);
- lean: documents as text, and the empty maps and lists (pending registers, people, preview items
  and files) left out of the copy and given back at load as one shared empty each.

usage: bench/views/records-memory.py [--notes N] [--rounds N]
"""

import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'bench', 'common'))
import procs  # noqa: E402
import probe  # noqa: E402

BUS_MARKER = 'TESSIK_BENCH_RECORDS_MEMORY_BUS'

PAGE = '''<!doctype html><meta charset=utf-8><div id=app></div><script>
const shape = '%(shape)s'
const count = %(count)d
const bytes = (n, seed) => Uint8Array.from({ length: n }, (_, k) => (k * 31 + seed) & 255)
const text = b => String.fromCharCode.apply(null, b)
const fromText = s => { const b = new Uint8Array(s.length); for (let k = 0; k < s.length; k++) b[k] = s.charCodeAt(k); return b }
function record (i) {
  const t = 1700000000000 + i
  const r = { id: crypto.randomUUID(), owner: 'a5f0c1d2-3b4a-4c5d-8e9f-001122334455', role: 'owner', created: t, edited: t,
    f: { kind: { v: 'note', t }, colour: { v: 'default', t }, notebook: { v: null, t }, binned: { v: false, t } },
    u: { pinned: { v: false, t }, archived: { v: false, t }, tags: { v: i %% 10 === 0 ? ['tenth'] : [], t } },
    pf: {}, pu: {}, state: bytes(140, i), acked: bytes(12, i), dirty: 0,
    preview: { title: 'Note ' + i, text: 'Line one of note ' + i + ', with a few words to search.', items: [], files: [],
      search: 'note ' + i + ' line one of note ' + i + ', with a few words to search.' },
    people: [], bytes: 140, known: true }
  if (shape === 'text' || shape === 'kept') { r.state = text(r.state); r.acked = text(r.acked) }
  if (shape === 'none') { delete r.state; delete r.acked }
  if (shape === 'lean') {
    r.state = text(r.state); r.acked = text(r.acked)
    delete r.pf; delete r.pu; delete r.people; delete r.preview.items; delete r.preview.files
  }
  return r
}
const noRegisters = Object.freeze({})
const noList = Object.freeze([])
const kept = new Map()
if (shape !== 'empty') {
  for (let i = 0; i < count; i++) {
    const r = structuredClone(record(i))
    if (shape === 'text' || shape === 'lean') { r.state = fromText(r.state); r.acked = fromText(r.acked) }
    if (shape === 'lean') { r.pf = noRegisters; r.pu = noRegisters; r.people = noList; r.preview.items = noList; r.preview.files = noList }
    kept.set(r.id, r)
  }
}
window.kept = kept
document.getElementById('app').textContent = kept.size + ' records'
setTimeout(() => window.__SHELL__.core.invoke('app_ready'), 500)
</script>
'''

SHAPES = ('empty', 'bytes', 'text', 'kept', 'none', 'lean')


def main():
    procs.on_private_bus(BUS_MARKER, __file__)
    ap = argparse.ArgumentParser()
    ap.add_argument('--notes', type=int, default=30000)
    ap.add_argument('--rounds', type=int, default=2)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix='bench-records-memory-')
    xvfb = None
    try:
        floor = procs.build_floor(work)
        xvfb, display = procs.start_xvfb(open(os.path.join(work, 'xvfb.log'), 'w'))
        probe.write_pages(work, PAGE, SHAPES, count=args.notes)

        def start(shape, index):
            home, runtime = procs.make_home(work, f'-{shape}-{index}')
            env = procs.desktop_env(display, home, runtime, BUS_MARKER)
            return procs.first_call_run(shape, [floor, os.path.join(work, shape)], env, work, index, 4.0, 120)[3]

        web = probe.measure_rounds(SHAPES, args.rounds, start)
        probe.report(web, 'empty', args.notes, f'web process, best of {args.rounds} rounds, {args.notes} records, over the empty page:')
        return 0
    except (procs.RunFailed, OSError) as failure:
        print(f'cannot measure: {failure}', file=sys.stderr)
        return 2
    finally:
        procs.clean_up(work, False, None, xvfb)


if __name__ == '__main__':
    sys.exit(main())
