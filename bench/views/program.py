#!/usr/bin/python3
"""The main area at scale in the real program: a store of LARGE notes against one of SMALL notes
(10,000 and 300 by default), both filled through the client's own sync and measured in the same
run, rounds alternating.

Each round starts the program for one store under WebKitWebDriver (signed in, its store synced)
on one Xvfb display, one private session bus and that store's HOME, and times in its page:
- first paint: from just before the session is asked for (the driver starts the program) to the
  second animation frame after the first card is in the page, that is a frame with the cards
  drawn;
- open: the hash of the first card in view set, to the second frame after the editor's body is
  in the page; close: Escape, to the second frame after the panel is gone;
- search: one keystroke into the search box (an input event after each character of "note 12"),
  to the second frame after it; the median keystroke;
- scroll: 20 screens, each one scrollTop step and the frame after it (information);
- all listed: from the same start until the main area lists every note (the first screen is
  drawn from the newest notes, the rest of the store comes after it; information);
- RSS: summed VmRSS of the program's process tree SETTLE seconds after every note is listed;
- idle: the process tree's CPU time over IDLE seconds from 10 s after every note is listed,
  before anything else is done in the page (the boot benchmark measures the same without the
  driver);
- idle after use: the same over IDLE seconds from 10 s after the scroll, the last thing done
  (the engine is still busy with that scroll for a few seconds after it).
Both print their share of each process of the tree (web process, network process, program).
Targets, LARGE against SMALL: first paint within 1.2x, open within 1.3x, close within 1.5x,
search within 2x, RSS within 1.25x; both idle lines under 1% of one core for each store. A MISS never fails the run;
the exit status is 2 only when something could not be measured.

usage: bench/views/program.py [--program PATH] [--small N] [--large N] [--rounds N] [--idle S]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'e2e'))
sys.path.insert(0, os.path.join(ROOT, 'bench', 'common'))
import webdriver_client  # noqa: E402  the end-to-end tests' WebKitWebDriver client
import procs  # noqa: E402  the bus, Xvfb, stand-in and process trees the program benchmarks share
import seeding  # noqa: E402  filling the store through the client's sync, as the boot bench does

PORT_WAIT = 1200.0
BUS_MARKER = 'TESSIK_BENCH_VIEWS_ON_BUS'
TARGETS = {'first paint': 1.2, 'open': 1.3, 'close': 1.5, 'search': 2.0, 'rss': 1.25}
IDLE_TARGET = 1.0

# Resolves with performance.now() at the second frame from now: a frame has been drawn.
FRAMES = 'const frames = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now()))));'
UNTIL = 'const until = test => new Promise(r => { const poll = () => test() ? r() : setTimeout(poll, 5); poll() });'

FIRST_PAINT = FRAMES + UNTIL + '''
const done = arguments[arguments.length - 1];
until(() => document.querySelector('main article.card')).then(frames).then(() => done(true));
'''

# How many notes the main area lists now: the sizes of its card lists.
LISTED = '''return [...document.querySelectorAll('main .cards')]
  .reduce((sum, list) => sum + Number(list.firstElementChild?.getAttribute('aria-setsize') ?? 0), 0);'''

OPEN_AND_CLOSE = FRAMES + UNTIL + '''
const done = arguments[arguments.length - 1];
(async () => {
  const main = document.querySelector('main');
  const view = main.getBoundingClientRect();
  const card = [...main.querySelectorAll('article.card')].find(c => c.getBoundingClientRect().top >= view.top);
  await frames();
  const start = performance.now();
  location.hash = '#/note/' + card.dataset.id;
  await until(() => document.querySelector('.editor-panel .ProseMirror'));
  const opened = await frames() - start;
  const closing = performance.now();
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  await until(() => !document.querySelector('.editor-panel'));
  const closed = await frames() - closing;
  done({ opened, closed });
})().catch(error => done({ error: String(error) }));
'''

SEARCH = FRAMES + '''
const done = arguments[arguments.length - 1];
(async () => {
  const input = document.querySelector('input.search');
  const times = [];
  for (const text of ['n', 'no', 'not', 'note', 'note ', 'note 1', 'note 12']) {
    await frames();
    const start = performance.now();
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    times.push(await frames() - start);
  }
  input.value = '';
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await frames();
  done({ times, cards: document.querySelectorAll('main article.card').length });
})().catch(error => done({ error: String(error) }));
'''

SCROLL = FRAMES + '''
const done = arguments[arguments.length - 1];
(async () => {
  const main = document.querySelector('main');
  main.scrollTop = 0;
  await frames();
  const start = performance.now();
  for (let k = 0; k < 20; k++) {
    main.scrollTop += main.clientHeight;
    await frames();
  }
  const ms = performance.now() - start;
  const top = main.scrollTop;
  main.scrollTop = 0;
  await frames();
  done({ ms, top, screens: top / main.clientHeight });
})().catch(error => done({ error: String(error) }));
'''


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--program', default=os.path.join(ROOT, 'build', 'tessik-notes'))
    ap.add_argument('--small', type=int, default=300)
    ap.add_argument('--large', type=int, default=10000)
    ap.add_argument('--rounds', type=int, default=3)
    ap.add_argument('--settle', type=float, default=3.0)
    ap.add_argument('--idle', type=float, default=20.0)
    ap.add_argument('--keep', action='store_true')
    return ap.parse_args()


def script(session, source):
    value = session.execute_async(source)
    if isinstance(value, dict) and 'error' in value:
        raise procs.RunFailed(f'the page failed: {value["error"]}')
    return value


def program_root(driver):
    """The program's pid under the driver."""
    return procs.wait(lambda: next((pid for pid, name in procs.tree_of(driver.process.pid)
                                   if pid != driver.process.pid and name.startswith('tessik')), None),
                     'the program under the driver', 60)


def wait_listed(session, count, timeout=600):
    """Waits until the main area lists all count notes: the first screen comes from the newest
    notes, the rest of the store after it."""
    return procs.wait(lambda: session.execute(LISTED) >= count, f'all {count} notes listed', timeout)


def one_round(program, env, work, label, index, settle, idle, count):
    driver = webdriver_client.WebDriver(env, os.path.join(work, f'driver-{label}-{index}.log'))
    members = []
    try:
        start = time.monotonic()
        session = driver.new_session(binary=program)
        script(session, FIRST_PAINT)
        paint_ms = (time.monotonic() - start) * 1000
        root = program_root(driver)
        members = procs.tree_of(driver.process.pid)
        wait_listed(session, count)
        listed = time.monotonic()
        time.sleep(settle)  # the measurement: memory once the whole store is in and has settled
        rss, _, rss_members = procs.sample_memory(root)
        shares = {}
        if idle > 0:
            # From 10 s after the whole store is listed, as a user who has just started the
            # program waits.
            time.sleep(max(0.0, listed + 10 - time.monotonic()))
            booted, shares['idle'] = procs.cpu_share(root, idle)
        opened = script(session, OPEN_AND_CLOSE)
        search = script(session, SEARCH)
        scroll = script(session, SCROLL)
        used = time.monotonic()
        result = {'first paint': paint_ms, 'all listed': (listed - start) * 1000, 'open': opened['opened'], 'close': opened['closed'],
                  'search': statistics.median(search['times']), 'search max': max(search['times']),
                  'scroll': scroll['ms'], 'screens': scroll['screens'], 'rss': rss / 1024}
        if idle > 0:
            result['idle'] = booted
            # Once more after the use above: what it started must have ended, too.
            time.sleep(max(0.0, used + 10 - time.monotonic()))
            result['idle after use'], shares['idle after use'] = procs.cpu_share(root, idle)
            # Memory again, long after the load: what the collector and the allocator gave back.
            result['rss later'] = procs.sample_memory(root)[0] / 1024
        members = sorted(set(members) | set(procs.tree_of(driver.process.pid)))
        session.delete()
        return result, shares, rss_members
    finally:
        driver.stop()
        # The next round starts only once every process of this one has gone: a web process
        # still tearing down would count in its figures, or hold the display.
        procs.reap([pid for pid, _ in members if pid != driver.process.pid])


def main():
    procs.on_private_bus(BUS_MARKER, __file__)
    args = parse_args()
    procs.become_subreaper()
    if not procs.wait_port_free(procs.NOTES_PORT, PORT_WAIT):
        print(f'port {procs.NOTES_PORT} stays taken', file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix='bench-views-program-')
    xvfb = stand_in = None
    try:
        floor = procs.build_floor(work)
        stand_in = procs.start_stand_in(work)
        xvfb, display = procs.start_xvfb(open(os.path.join(work, 'xvfb.log'), 'w'))
        envs = {}
        for label, count in (('small', args.small), ('large', args.large)):
            home, runtime = procs.make_home(work, f'-{label}')
            env = procs.desktop_env(display, home, runtime, BUS_MARKER)
            print(f'{label}: {count} notes, filling the store through the client\'s sync', flush=True)
            # Its own folder: the seeding uses fixed names (its page, its mark file) there.
            seed_work = os.path.join(work, f'seed-{label}')
            os.makedirs(seed_work)
            seeding.sign_in(floor, env, seed_work, home, count)
            envs[label] = env

        results = {'small': [], 'large': []}
        for index in range(args.rounds):
            order = ('small', 'large') if index % 2 == 0 else ('large', 'small')
            for label in order:
                count = args.small if label == 'small' else args.large
                result, shares, rss_members = one_round(args.program, envs[label], work, label, index, args.settle, args.idle, count)
                results[label].append(result)
                print(f'  round {index + 1} {label:5s} ' + '  '.join(
                    f'{key} {value:.1f}' for key, value in result.items()), flush=True)
                print('    rss MiB: ' + ', '.join(rss_members), flush=True)
                for key, by_name in shares.items():
                    print(f'    {key}: ' + ', '.join(f'{name} {share:.2f}%' for name, share in sorted(by_name.items())),
                          flush=True)

        med = {label: {key: statistics.median(r[key] for r in rows) for key in rows[0]}
               for label, rows in results.items()}
        print(f'\nmedians over {args.rounds} rounds ({args.large} against {args.small} notes):')
        for key in med['small']:
            small, large = med['small'][key], med['large'][key]
            unit = '%' if key.startswith('idle') else ('MiB' if key.startswith('rss') else ('' if key == 'screens' else 'ms'))
            line = f'  {key:12s} {small:9.1f} {unit:3s} {large:9.1f} {unit:3s}'
            if key in TARGETS:
                ratio = large / small
                word = 'PASS' if ratio <= TARGETS[key] else 'MISS'
                line += f'  {word} {ratio:.3f}x (target <= {TARGETS[key]:g}x)'
            elif key.startswith('idle'):
                word = 'PASS' if max(small, large) < IDLE_TARGET else 'MISS'
                since = 'every note is listed' if key == 'idle' else 'the scroll'
                line += f'  {word} (target < {IDLE_TARGET:g}% of one core from 10 s after {since})'
            elif key != 'screens':
                line += f'  info {large / small:.3f}x'
            print(line)
        return 0
    except (procs.RunFailed, subprocess.CalledProcessError, AssertionError, OSError) as failure:
        args.keep = True
        print(f'cannot measure: {failure}', file=sys.stderr)
        return 2
    finally:
        procs.clean_up(work, args.keep, stand_in, xvfb)


if __name__ == '__main__':
    sys.exit(main())
