#!/usr/bin/python3
"""Boot with a full store: exec to the app shell drawn with COUNT notes in the local store, for the
program against the start-up floor plus loadAll of the same store, both in the same run; the
memory of the program's process tree beside it; then the idle cost of the shown, synced app.

Three things run alternately on one Xvfb display, one private session bus and one HOME:
- floor: bench/startup/floor.c serving a page whose script makes its first native call at once;
- floor+loadAll: the same floor serving a page that opens the account's store, loads every record
  (the client's own openStore and loadAll) and then makes its first call;
- program: the real program, signed in, against the real stand-in on 127.0.0.1:8787 (the port the
  local build's page policy names). Its first native call is made by boot right after the app
  shell has been built from the loaded store.
For information, a fourth, floor+render: the loadAll page followed by the client's own first
render of the Notes view (renderMain, with the stylesheet), which tells the cards' share of the
program's time from the rest of boot.
Time is CLOCK_MONOTONIC before exec to the stamp written at the first call
(TESSIK_BENCH_FIRST_CALL). Target: program within 1.2x of floor+loadAll.

The store is filled once: the stand-in gets COUNT notes through its API, the floor runs a page on
which the client's own sync engine, with the account's token, pulls them into the store, and that
origin's IndexedDB and localStorage folders are copied from the floor's data folder (named after
its program name) to the program's, which then starts signed in with every note synced.

Idle: once the program has drawn the shell and its first sync is over, the CPU time (utime +
stime) of every process of its tree over IDLE seconds. Target: under 1% of one core in total.

usage: bench/boot/run.py [--program PATH] [--notes N] [--runs N] [--settle S] [--idle S]
env:   BENCH_RUNS (5), BENCH_NOTES (10000), BENCH_SETTLE (3), BENCH_IDLE (60)
"""

import argparse
import ctypes
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'bench', 'startup'))
import run as startup  # noqa: E402  the start-up bench's floor, Xvfb and process-tree helpers

# A full store takes longer to draw than the start-up bench's empty page; on a loaded machine
# well over its minute.
startup.MARK_TIMEOUT = 300.0

TIME_TARGET = 1.2
IDLE_TARGET = 1.0  # percent of one core
NOTES_PORT = 8787
BUS_MARKER = 'TESSIK_BENCH_BOOT_ON_BUS'
SEED_TIMEOUT = 600.0
PORT_WAIT = 1200.0


def number(name, default, kind):
    text = os.environ.get(name)
    return kind(text) if text else default


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--program', default=os.path.join(ROOT, 'build', 'tessik-notes'))
    ap.add_argument('--notes', type=int, default=number('BENCH_NOTES', 10000, int))
    ap.add_argument('--runs', type=int, default=number('BENCH_RUNS', 5, int))
    ap.add_argument('--settle', type=float, default=number('BENCH_SETTLE', 3.0, float))
    ap.add_argument('--idle', type=float, default=number('BENCH_IDLE', 60.0, float))
    ap.add_argument('--keep', action='store_true')
    return ap.parse_args()


def on_private_bus():
    if os.environ.get(BUS_MARKER) == '1':
        return
    env = dict(os.environ, **{BUS_MARKER: '1'})
    os.execvpe('dbus-run-session', ['dbus-run-session', '--', sys.executable,
                                    os.path.abspath(__file__), *sys.argv[1:]], env)


def port_taken(port):
    with socket.socket() as probe:
        return probe.connect_ex(('127.0.0.1', port)) == 0


def wait(probe, what, timeout):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise startup.RunFailed(f'timed out waiting for {what}')
        time.sleep(0.1)


def seed_store(floor, env, work, page):
    """Runs the floor once on the seeding page: the client's own sync engine fills the store."""
    mark = os.path.join(work, 'mark-seed')
    with open(os.path.join(work, 'log-seed.txt'), 'w') as log:
        proc = subprocess.Popen([floor, page], env=dict(env, TESSIK_BENCH_FIRST_CALL=mark),
                                stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + SEED_TIMEOUT
            while not os.path.exists(mark):
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise startup.RunFailed(f'the store was not filled; see {log.name}')
                time.sleep(0.2)
        finally:
            startup.end_tree(proc, startup.tree_of(proc.pid))


def copy_web_data(home):
    """The floor keeps its web data under its program name, floor/; the program under its own
    identifier. Same origin, so the same IndexedDB and localStorage folders serve both."""
    share = os.path.join(home, '.local', 'share')
    for folder in ('databases', 'localstorage'):
        target = os.path.join(share, 'uk.tessik.notes', folder)
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(os.path.join(share, 'floor', folder), target)


def cpu_ticks(root):
    """(summed utime+stime ticks, {name: ticks}) over the process tree under root."""
    total, by_name = 0, {}
    for pid, name in startup.tree_of(root):
        try:
            with open(f'/proc/{pid}/stat') as f:
                fields = f.read().rsplit(')', 1)[1].split()
        except OSError:
            continue
        ticks = int(fields[11]) + int(fields[12])
        total += ticks
        by_name[name] = by_name.get(name, 0) + ticks
    return total, by_name


def idle_cost(program, env, work, settle, seconds):
    mark = os.path.join(work, 'mark-idle')
    with open(os.path.join(work, 'log-idle.txt'), 'w') as log:
        proc = subprocess.Popen([program], env=dict(env, TESSIK_BENCH_FIRST_CALL=mark),
                                stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        try:
            if startup.wait_for_mark(mark, proc) is None:
                raise startup.RunFailed('the program made no first call for the idle run')
            # Sleeping is the measurement: the first sync and the first paint are over by then.
            time.sleep(max(settle, 10.0))
            return cpu_share(proc.pid, seconds)
        finally:
            startup.end_tree(proc, startup.tree_of(proc.pid))


def cpu_share(root, seconds):
    """The CPU time of the process tree under `root` over the next `seconds`, in percent of one
    core: in total, and by process name."""
    before, names_before = cpu_ticks(root)
    time.sleep(seconds)
    after, names_after = cpu_ticks(root)
    hz = os.sysconf('SC_CLK_TCK')
    per_name = {n: (names_after[n] - names_before.get(n, 0)) / hz / seconds * 100 for n in names_after}
    return (after - before) / hz / seconds * 100, per_name


def main():
    on_private_bus()
    args = parse_args()
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(startup.PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    # End-to-end suites use the same fixed port; wait for them to let it go.
    deadline = time.monotonic() + PORT_WAIT
    while port_taken(NOTES_PORT):
        if time.monotonic() > deadline:
            print(f'port {NOTES_PORT} stays taken; the program talks to the stand-in there',
                  file=sys.stderr)
            return 2
        time.sleep(1)
    work = tempfile.mkdtemp(prefix='bench-boot-')
    home = os.path.join(work, 'home')
    runtime = os.path.join(work, 'runtime')
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    xvfb = stand_in = None
    try:
        floor = startup.build_floor(work)
        minimal = os.path.join(work, 'page-minimal')
        os.makedirs(minimal)
        shutil.copy(os.path.join(HERE, 'pages', 'minimal.html'), os.path.join(minimal, 'index.html'))

        stand_in = subprocess.Popen(
            ['node', os.path.join(ROOT, 'service', 'main.js'), '--port', str(NOTES_PORT),
             '--id-port', '0', '--data', os.path.join(work, 'stand-in'), '--test'],
            stdout=open(os.path.join(work, 'stand-in.log'), 'w'), stderr=subprocess.STDOUT, cwd=ROOT)
        wait(lambda: port_taken(NOTES_PORT), 'the stand-in', 60)
        seeded = subprocess.run(['node', os.path.join(HERE, 'seed.js'), f'http://127.0.0.1:{NOTES_PORT}',
                                 str(args.notes)], check=True, capture_output=True, text=True, cwd=ROOT)
        user = json.loads(seeded.stdout)
        pages = {}
        for name in ('loadall', 'render', 'seed'):
            pages[name] = os.path.join(work, f'page-{name}')
            subprocess.run(['node', os.path.join(HERE, 'build-page.js'), pages[name], name,
                            json.dumps(user), str(args.notes)], check=True, cwd=ROOT)
        loadall = pages['loadall']

        xvfb, display = startup.start_xvfb(open(os.path.join(work, 'xvfb.log'), 'w'))
        env = {k: v for k, v in os.environ.items() if k not in ('WAYLAND_DISPLAY', BUS_MARKER)}
        env.update(DISPLAY=display, GDK_BACKEND='x11', HOME=home, XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(home, '.config'),
                   XDG_DATA_HOME=os.path.join(home, '.local/share'),
                   XDG_CACHE_HOME=os.path.join(home, '.cache'),
                   WEBKIT_DISABLE_DMABUF_RENDERER='1')
        print(f'boot: {args.notes} notes; filling the store through the client\'s sync', flush=True)
        seed_store(floor, env, work, pages['seed'])
        copy_web_data(home)

        programs = [('floor', [floor, minimal]), ('floor+loadAll', [floor, loadall]),
                    ('floor+render', [floor, pages['render']]),
                    ('program', [args.program])]
        results = {label: [] for label, _ in programs}
        print(f'{args.runs} runs each after one warm-up round, rotating order; memory '
              f'{args.settle:g}s after the first call; display {display}', flush=True)
        for i in range(args.runs + 1):
            order = programs[i % len(programs):] + programs[:i % len(programs)]
            for label, cmd in order:
                ms, rss, pss, names = startup.one_run(label.replace('+', '-'), cmd, env, work, i,
                                                      args.settle)
                if i > 0:
                    results[label].append((ms, rss, pss))
                tag = f'run {i:2d}' if i > 0 else 'warm-up'
                print(f'  {tag} {label:13s} {ms:8.1f} ms  RSS {rss / 1024:7.1f} MiB  '
                      f'[{", ".join(names)}]', flush=True)

        med = {label: [statistics.median(r[k] for r in rows) for k in range(3)]
               for label, rows in results.items()}
        print('\nmedians:')
        for label in results:
            ms, rss, pss = med[label]
            print(f'  {label:13s} {ms:8.1f} ms  RSS {rss / 1024:7.1f} MiB  PSS {pss / 1024:7.1f} MiB')
        ratio = med['program'][0] / med['floor+loadAll'][0]
        print(f'  loadAll of {args.notes} notes in the floor: '
              f'{med["floor+loadAll"][0] - med["floor"][0]:.1f} ms')
        print(f'  first render of the Notes view after loadAll in the floor (floor+render): '
              f'{med["floor+render"][0] - med["floor+loadAll"][0]:.1f} ms')
        word = 'PASS' if ratio <= TIME_TARGET else 'MISS'
        print(f'{word} app shell drawn: {ratio:.3f}x of floor+loadAll (target <= {TIME_TARGET:.1f}x)')
        print(f'info program RSS {med["program"][1] / 1024:.1f} MiB, '
              f'{med["program"][1] / med["floor+loadAll"][1]:.3f}x of floor+loadAll')

        print(f'\nidle: CPU time of the program\'s tree over {args.idle:g} s, shell shown and synced',
              flush=True)
        percent, per_name = idle_cost(args.program, env, work, args.settle, args.idle)
        for name, share in sorted(per_name.items()):
            print(f'  {name:22s} {share:6.2f}% of one core')
        word = 'PASS' if percent < IDLE_TARGET else 'MISS'
        print(f'{word} idle: {percent:.2f}% of one core summed over the tree (target < {IDLE_TARGET:g}%)')
        return 0
    except startup.RunFailed as failure:
        args.keep = True
        print(f'cannot measure: {failure}', file=sys.stderr)
        return 2
    finally:
        if stand_in:
            stand_in.terminate()
            stand_in.wait(30)
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        if args.keep:
            print(f'kept {work}')
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
