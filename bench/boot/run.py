#!/usr/bin/python3
"""Boot with a full store: exec to the app shell drawn with COUNT notes in the local store, for the
program against the start-up floor plus loadAll of the same store, both in the same run; the
memory of the program's process tree beside it; then the idle cost of the shown, synced app.

Three things run alternately on one Xvfb display, one private session bus and one HOME:
- floor: bench/startup/floor.c serving a page whose script makes its first native call at once;
- floor+loadAll: the same floor serving a page that opens the account's store, loads every record
  (the client's own openStore and loadAll) and then makes its first call;
- program: the real program, signed in, against the real stand-in on 127.0.0.1:8787 (the port the
  local build's page policy names). Its first native call is boot's `event:listen` for the
  shell's "quick-note" event, made right after the app shell has been built and has drawn the
  first screen from the newest notes (the rest of the store is read a frame later).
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
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'bench', 'common'))
import procs  # noqa: E402  the bus, Xvfb, stand-in and process trees the program benchmarks share
import seeding  # noqa: E402  filling the store through the client's sync

# A full store takes longer to draw than the start-up bench's empty page; on a loaded machine
# well over its minute.
MARK_TIMEOUT = 300.0
TIME_TARGET = 1.2
IDLE_TARGET = 1.0  # percent of one core
BUS_MARKER = 'TESSIK_BENCH_BOOT_ON_BUS'
PORT_WAIT = 1200.0


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--program', default=os.path.join(ROOT, 'build', 'tessik-notes'))
    ap.add_argument('--notes', type=int, default=procs.env_number('BENCH_NOTES', 10000, int))
    ap.add_argument('--runs', type=int, default=procs.env_number('BENCH_RUNS', 5, int))
    ap.add_argument('--settle', type=float, default=procs.env_number('BENCH_SETTLE', 3.0, float))
    ap.add_argument('--idle', type=float, default=procs.env_number('BENCH_IDLE', 60.0, float))
    ap.add_argument('--keep', action='store_true')
    return ap.parse_args()


def idle_cost(program, env, work, settle, seconds):
    mark = os.path.join(work, 'mark-idle')
    with open(os.path.join(work, 'log-idle.txt'), 'w') as log:
        proc = subprocess.Popen([program], env=dict(env, TESSIK_BENCH_FIRST_CALL=mark),
                                stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        try:
            if procs.wait_for_mark(mark, proc, MARK_TIMEOUT) is None:
                raise procs.RunFailed('the program made no first call for the idle run')
            # Sleeping is the measurement: the first sync and the first paint are over by then.
            time.sleep(max(settle, 10.0))
            return procs.cpu_share(proc.pid, seconds)
        finally:
            procs.end_tree(proc)


def main():
    procs.on_private_bus(BUS_MARKER, __file__)
    args = parse_args()
    procs.become_subreaper()
    if not procs.wait_port_free(procs.NOTES_PORT, PORT_WAIT):
        print(f'port {procs.NOTES_PORT} stays taken; the program talks to the stand-in there',
              file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix='bench-boot-')
    home, runtime = procs.make_home(work)
    xvfb = stand_in = None
    try:
        floor = procs.build_floor(work)
        minimal = os.path.join(work, 'page-minimal')
        os.makedirs(minimal)
        shutil.copy(os.path.join(HERE, 'pages', 'minimal.html'), os.path.join(minimal, 'index.html'))

        stand_in = procs.start_stand_in(work)
        xvfb, display = procs.start_xvfb(open(os.path.join(work, 'xvfb.log'), 'w'))
        env = procs.desktop_env(display, home, runtime, BUS_MARKER)
        print(f'boot: {args.notes} notes; filling the store through the client\'s sync', flush=True)
        user = seeding.sign_in(floor, env, work, home, args.notes)
        pages = {name: seeding.build_page(os.path.join(work, f'page-{name}'), name, user, args.notes)
                 for name in ('loadall', 'render')}
        loadall = pages['loadall']

        programs = [('floor', [floor, minimal]), ('floor+loadAll', [floor, loadall]),
                    ('floor+render', [floor, pages['render']]),
                    ('program', [args.program])]
        results = {label: [] for label, _ in programs}
        print(f'{args.runs} runs each after one warm-up round, rotating order; memory '
              f'{args.settle:g}s after the first call; display {display}', flush=True)
        for i in range(args.runs + 1):
            order = programs[i % len(programs):] + programs[:i % len(programs)]
            for label, cmd in order:
                ms, rss, pss, names = procs.first_call_run(label.replace('+', '-'), cmd, env, work,
                                                           i, args.settle, MARK_TIMEOUT)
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
    except procs.RunFailed as failure:
        args.keep = True
        print(f'cannot measure: {failure}', file=sys.stderr)
        return 2
    finally:
        procs.clean_up(work, args.keep, stand_in, xvfb)


if __name__ == '__main__':
    sys.exit(main())
