#!/usr/bin/python3
"""Opening the longest body the editor takes, in the real program: a note of MAX_BODY_BLOCKS empty
paragraphs (the bound, or --blocks N) against a short note of 20 lines, both in one signed-in
store filled through the client's own sync, openings alternating, measured in the same run.

Each round starts the program under WebKitWebDriver on one Xvfb display and a private session bus,
then opens each note ROUNDS times: the note's hash set, to the second animation frame after the
editor's body is in the page (the body drawn); then Escape, to the second frame after the panel is
gone. The page is also watched for its longest stall while the long note opens: the largest gap
between animation frames from the hash to that second frame.
Targets: the long note opens in under 2,000 ms (the median) and no stall passes it; against the
short note for information. A MISS sets the exit status 1; 2 when something could not be measured.

With --items N the two notes are checklists instead: N entries (3,000 by default) against
--short-items (300), opened to the second frame after every row is in the page. The long one
must open about as fast as the short one: in at most the ratio of their entries times the short
one's median, with no stall past 2,000 ms.

usage: bench/panel/program.py [--program PATH] [--blocks N [--runs N] | --items N [--short-items N]]
                              [--rounds N] [--opens N]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'e2e'))
sys.path.insert(0, os.path.join(ROOT, 'bench', 'common'))
import webdriver_client  # noqa: E402  the end-to-end tests' WebKitWebDriver client
import procs  # noqa: E402  the bus, Xvfb, stand-in and process trees the program benchmarks share
import seeding  # noqa: E402  filling the store through the client's sync

BUS_MARKER = 'TESSIK_BENCH_PANEL_ON_BUS'
OPEN_TARGET_MS = 2000.0

FRAMES = 'const frames = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now()))));'
UNTIL = 'const until = test => new Promise(r => { const poll = () => test() ? r() : setTimeout(poll, 5); poll() });'

LISTED = FRAMES + UNTIL + '''
const done = arguments[arguments.length - 1];
until(() => document.querySelectorAll('main article.card').length >= 2).then(frames).then(() => done(true));
'''

OPEN_AND_CLOSE = FRAMES + UNTIL + '''
const [id, rows, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
// A body is drawn once its editor is in the page; a checklist once every row is.
const drawn = () => rows > 0 ? document.querySelectorAll('.editor-panel .checklist .item').length >= rows : document.querySelector('.editor-panel .ProseMirror');
(async () => {
  await frames();
  let last = performance.now(), stall = 0, watching = true;
  const watch = () => { const now = performance.now(); stall = Math.max(stall, now - last); last = now; if (watching) requestAnimationFrame(watch) };
  requestAnimationFrame(watch);
  const start = performance.now();
  last = start;
  // Built: the page holds the whole body, before any of it is laid out (mutations are seen at the
  // end of the task that made them, before the frame).
  let built = 0;
  const builder = new MutationObserver(() => { if (built === 0 && drawn()) built = performance.now() - start });
  builder.observe(document.body, { childList: true, subtree: true });
  location.hash = '#/note/' + id;
  await until(() => drawn() || document.querySelector('.toast'));
  if (!drawn()) throw new Error('the note did not open: ' + document.querySelector('.toast').textContent);
  const opened = await frames() - start;
  builder.disconnect();
  watching = false;
  stall = Math.max(stall, performance.now() - last);
  const closing = performance.now();
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  await until(() => !document.querySelector('.editor-panel'));
  const closed = await frames() - closing;
  done({ opened, built, closed, stall, paragraphs: 0 });
})().catch(error => done({ error: String(error) }));
'''


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--program', default=os.path.join(ROOT, 'build', 'tessik-notes'))
    ap.add_argument('--blocks', type=int, default=0, help='paragraphs of the long note (default: the bound)')
    ap.add_argument('--runs', type=int, default=0,
                    help='the long note holds N pieces of text alternating bold and plain instead: in one '
                         'paragraph, or spread over --blocks paragraphs when that is given')
    ap.add_argument('--items', type=int, nargs='?', const=3000, default=0,
                    help='checklists instead: entries of the long one (3000 when given alone)')
    ap.add_argument('--short-items', type=int, default=300, help='entries of the short checklist')
    ap.add_argument('--rounds', type=int, default=2)
    ap.add_argument('--opens', type=int, default=3)
    ap.add_argument('--keep', action='store_true')
    return ap.parse_args()


def script(session, source, *args):
    value = session.execute_async(source, *args)
    if isinstance(value, dict) and 'error' in value:
        raise procs.RunFailed(f'the page failed: {value["error"]}')
    return value


def main():
    procs.on_private_bus(BUS_MARKER, __file__)
    args = parse_args()
    procs.become_subreaper()
    if not procs.wait_port_free(procs.NOTES_PORT, 600):
        print(f'port {procs.NOTES_PORT} stays taken', file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix='bench-panel-program-')
    xvfb = stand_in = None
    try:
        floor = procs.build_floor(work)
        stand_in = procs.start_stand_in(work)
        xvfb, display = procs.start_xvfb(open(os.path.join(work, 'xvfb.log'), 'w'))
        home, runtime = procs.make_home(work)
        env = procs.desktop_env(display, home, runtime, BUS_MARKER)
        seed = ['node', os.path.join(HERE, 'seed-blocks.js'), f'http://127.0.0.1:{procs.NOTES_PORT}']
        if args.items > 0:
            seed += ['items', str(args.items), str(args.short_items)]
        else:
            seed.append(str(args.blocks))
            if args.runs > 0:
                seed.append(str(args.runs))
        seeded = json.loads(subprocess.run(seed, check=True, capture_output=True, text=True, cwd=ROOT).stdout)
        user = json.dumps(seeded['user'])
        seed_work = os.path.join(work, 'seed')
        os.makedirs(seed_work)
        page = seeding.build_page(os.path.join(seed_work, 'page-seed'), 'seed', user, 2)
        seeding.seed_store(floor, env, seed_work, page)
        seeding.copy_web_data(home)

        results = {'short': [], 'long': []}
        for index in range(args.rounds):
            driver = webdriver_client.WebDriver(env, os.path.join(work, f'driver-{index}.log'))
            try:
                session = driver.new_session(binary=args.program)
                script(session, LISTED)
                for k in range(args.opens):
                    order = ('short', 'long') if (index + k) % 2 == 0 else ('long', 'short')
                    for label in order:
                        rows = (args.short_items if label == 'short' else args.items) if args.items > 0 else 0
                        result = script(session, OPEN_AND_CLOSE, seeded['short' if label == 'short' else 'longest'], rows)
                        results[label].append(result)
                        print(f'  round {index + 1} open {k + 1} {label:5s} open {result["opened"]:.0f} ms  '
                              f'built {result["built"]:.0f} ms  '
                              f'close {result["closed"]:.0f} ms  longest stall {result["stall"]:.0f} ms', flush=True)
                session.delete()
            finally:
                driver.stop()

        med = {label: {key: statistics.median(r[key] for r in rows) for key in ('opened', 'built', 'closed', 'stall')}
               for label, rows in results.items()}
        worst_stall = max(r['stall'] for r in results['long'])
        print(f'\nmedians over {len(results["long"])} openings of each:')
        status = 0
        for key in ('opened', 'built', 'closed', 'stall'):
            short, long = med['short'][key], med['long'][key]
            line = f'  {key:7s} short {short:8.1f} ms  long {long:8.1f} ms  {long / short:.2f}x the short note'
            if key == 'opened' and args.items > 0:
                # About as fast: no more per entry than the short checklist takes.
                limit = args.items / args.short_items
                word = 'PASS' if long / short <= limit else 'MISS'
                status |= word == 'MISS'
                line += f'  {word} (target <= {limit:.1f}x, the ratio of their entries)'
            elif key == 'opened':
                word = 'PASS' if long < OPEN_TARGET_MS else 'MISS'
                status |= word == 'MISS'
                line += f'  {word} (target < {OPEN_TARGET_MS:.0f} ms)'
            print(line)
        word = 'PASS' if worst_stall < OPEN_TARGET_MS else 'MISS'
        status |= word == 'MISS'
        print(f'  longest stall while the long note opened: {worst_stall:.0f} ms  {word} (target < {OPEN_TARGET_MS:.0f} ms)')
        return status
    except (procs.RunFailed, subprocess.CalledProcessError, AssertionError, OSError) as failure:
        args.keep = True
        print(f'cannot measure: {failure}', file=sys.stderr)
        return 2
    finally:
        procs.clean_up(work, args.keep, stand_in, xvfb)


if __name__ == '__main__':
    sys.exit(main())
