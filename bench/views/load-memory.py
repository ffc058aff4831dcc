#!/usr/bin/python3
"""What loading 30,000 stored notes from IndexedDB leaves in the web process, by how the page
asks for them: one page fills a database with the notes as the store writes them (documents as
text), then each shape starts a new page on that database, loads every note and keeps the
records in a Map as the store does (documents made bytes again); the web process's RSS is read
4 s after the page says it is done, against a page that only opens the database, in the
start-up floor (bench/startup/floor.c). Shapes:
- parallel: every part of the key space asked for at once in one transaction;
- chained: the parts one after the other, the next asked for when the one before has come;
- paired: two parts in flight at a time.

usage: bench/views/load-memory.py [--notes N] [--rounds N] [--parts N]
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

BUS_MARKER = 'TESSIK_BENCH_LOAD_MEMORY_BUS'

PAGE = '''<!doctype html><meta charset=utf-8><div id=app></div><script>
const shape = '%(shape)s'
const count = %(count)d
const parts = %(parts)d
const bytes = (n, seed) => Uint8Array.from({ length: n }, (_, k) => (k * 31 + seed) & 255)
const text = b => String.fromCharCode.apply(null, b)
const fromText = s => { const b = new Uint8Array(s.length); for (let k = 0; k < s.length; k++) b[k] = s.charCodeAt(k); return b }
const hex = n => n.toString(16).padStart(8, '0')
function record (i) {
  const t = 1700000000000 + i
  return { id: hex((i * 2654435761) >>> 0) + '-' + crypto.randomUUID().slice(9), owner: 'a5f0c1d2-3b4a-4c5d-8e9f-001122334455', role: 'owner', created: t, edited: t,
    f: { kind: { v: 'note', t }, colour: { v: 'default', t }, notebook: { v: null, t }, binned: { v: false, t } },
    u: { pinned: { v: false, t }, archived: { v: false, t }, tags: { v: i %% 10 === 0 ? ['tenth'] : [], t } },
    pf: {}, pu: {}, state: text(bytes(140, i)), acked: text(bytes(12, i)), dirty: 0,
    preview: { title: 'Note ' + i, text: 'Line one of note ' + i + ', with a few words to search.', items: [], files: [],
      search: 'note ' + i + ' line one of note ' + i + ', with a few words to search.' },
    people: [], bytes: 140, known: true }
}
const request = r => new Promise((resolve, reject) => { r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error) })
function open () {
  const r = indexedDB.open('load-memory', 1)
  r.onupgradeneeded = () => r.result.createObjectStore('notes', { keyPath: 'id' })
  return request(r)
}
// Bounds that cut hexadecimal keys into parts of about equal size.
function ranges () {
  const out = []
  for (let k = 1; k < parts; k++) out.push(Math.floor(k * 16 ** 4 / parts).toString(16).padStart(4, '0'))
  return out.map((bound, k) => k === 0 ? IDBKeyRange.upperBound(bound, true) : IDBKeyRange.bound(out[k - 1], bound, false, true))
    .concat([IDBKeyRange.lowerBound(out[out.length - 1])])
}
async function main () {
  const db = await open()
  const kept = new Map()
  if (shape === 'fill') {
    for (let start = 0; start < count; start += 1000) {
      const tx = db.transaction('notes', 'readwrite')
      for (let i = start; i < Math.min(count, start + 1000); i++) tx.objectStore('notes').put(record(i))
      await new Promise(resolve => { tx.oncomplete = resolve })
    }
  } else if (shape !== 'open') {
    const store = db.transaction('notes').objectStore('notes')
    const take = list => { for (const note of list) { note.state = fromText(note.state); note.acked = fromText(note.acked); kept.set(note.id, note) } }
    const all = ranges()
    if (shape === 'parallel') {
      const got = await Promise.all(all.map(range => request(store.getAll(range))))
      for (const list of got) take(list)
    } else {
      const width = shape === 'paired' ? 2 : 1
      const inFlight = []
      let next = 0
      while (next < all.length || inFlight.length > 0) {
        while (inFlight.length < width && next < all.length) inFlight.push(request(store.getAll(all[next++])))
        take(await inFlight.shift())
      }
    }
  }
  window.kept = kept
  document.getElementById('app').textContent = kept.size + ' records'
  setTimeout(() => window.__SHELL__.core.invoke('app_ready'), 500)
}
main()
</script>
'''

SHAPES = ('open', 'parallel', 'chained', 'paired')


def main():
    procs.on_private_bus(BUS_MARKER, __file__)
    ap = argparse.ArgumentParser()
    ap.add_argument('--notes', type=int, default=30000)
    ap.add_argument('--rounds', type=int, default=2)
    ap.add_argument('--parts', type=int, default=16)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix='bench-load-memory-')
    xvfb = None
    try:
        floor = procs.build_floor(work)
        xvfb, display = procs.start_xvfb(open(os.path.join(work, 'xvfb.log'), 'w'))
        probe.write_pages(work, PAGE, ('fill',) + SHAPES, count=args.notes, parts=args.parts)
        # One database for every shape: the pages share the floor's origin and HOME.
        home, runtime = procs.make_home(work)
        env = procs.desktop_env(display, home, runtime, BUS_MARKER)
        procs.first_call_run('fill', [floor, os.path.join(work, 'fill')], env, work, 0, 1.0, 600)

        def start(shape, index):
            return procs.first_call_run(shape, [floor, os.path.join(work, shape)], env, work, index, 4.0, 300)[3]

        web = probe.measure_rounds(SHAPES, args.rounds, start)
        probe.report(web, 'open', args.notes, f'web process, best of {args.rounds} rounds, {args.notes} notes in {args.parts} parts, '
                     'over a page that only opens the database:')
        return 0
    except (procs.RunFailed, OSError) as failure:
        print(f'cannot measure: {failure}', file=sys.stderr)
        return 2
    finally:
        procs.clean_up(work, False, None, xvfb)


if __name__ == '__main__':
    sys.exit(main())
