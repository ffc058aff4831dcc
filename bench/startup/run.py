#!/usr/bin/python3
"""Start-up: exec to the page's first native command, and the settled memory of the process tree,
for the program against the floor (floor.c: one WebKitGTK view serving the same client from memory).

Both programs run alternately on one Xvfb display, one private session bus and one temporary HOME,
and both start signed in with an empty store: the client makes its first native call (boot's
event:listen for the shell's "quick-note" event, right after the app shell is built) only in a
signed-in start, never from its sign-in screen. So the stand-in runs on
127.0.0.1:8787 (the port the local build's page policy names) with its test controls, an account
with no notes is made there, the floor fills the store of tessik://localhost through the client's
own sync on the seeding page, and that origin's web data is copied to the program's data folder
(bench/common/seeding.py, as the boot benchmark does). With --page-ready both start signed out
instead, on the sign-in screen, and an added script makes the first call once it has loaded.
Time is CLOCK_MONOTONIC just before exec (taken here) to the stamp the program writes at its first
page call (TESSIK_BENCH_FIRST_CALL). Memory is sampled a fixed settle delay after that stamp, over
the program and all its descendants (WebKitWebProcess, WebKitNetworkProcess; bwrap and
xdg-dbus-proxy too where WebKit's sandbox is on):
summed VmRSS from /proc/<pid>/status is the figure the targets apply to, and summed Pss from
/proc/<pid>/smaps_rollup is shown beside it, since RSS counts shared libraries once per process.

Targets: time within 1.15x of the floor, memory within 1.10x. Misses are reported, never fatal;
the exit status is non-zero only when nothing could be measured.

The program embeds client-dist as it was when it was built, and client-dist is shared with
everyone who builds; so the runner brings the program up to date, copies client-dist, and checks
with the build's own asset generator (deterministic) that the copy is exactly what the program
embeds before the floor is given it.

usage: bench/startup/run.py [--build DIR] [--no-build] [--page-ready] [--runs N] [--settle S]
                            [--warmup N]
env:   BENCH_RUNS (default 10), BENCH_SETTLE (seconds, default 3), BENCH_WARMUP (pairs, default 1)
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'bench', 'common'))
import procs  # noqa: E402  the bus, Xvfb, stand-in and process trees the program benchmarks share
import seeding  # noqa: E402  the signed-in store, filled through the client's sync

TIME_TARGET = 1.15
MEMORY_TARGET = 1.10
MARK_TIMEOUT = 120.0  # seconds for a page to make its first call; a loaded machine needs them
NOTES = 0  # in the account both programs start signed in to
PORT_WAIT = 1200.0  # seconds to wait for an end-to-end suite to let the stand-in's port go
BUS_MARKER = 'TESSIK_BENCH_STARTUP_ON_BUS'


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--build', default=os.path.join(ROOT, 'build'),
                    help='CMake build folder of the program (default: build/ of this checkout)')
    ap.add_argument('--no-build', action='store_true', help='use the program as it is')
    ap.add_argument('--runs', type=int, default=procs.env_number('BENCH_RUNS', 10, int))
    ap.add_argument('--settle', type=float, default=procs.env_number('BENCH_SETTLE', 3.0, float),
                    help='seconds after the first call before memory is sampled')
    ap.add_argument('--warmup', type=int, default=procs.env_number('BENCH_WARMUP', 1, int),
                    help='alternating pairs run first and not counted')
    ap.add_argument('--keep', action='store_true', help='keep the temporary folder and logs')
    ap.add_argument('--page-ready', action='store_true',
                    help='start signed out and mark the sign-in screen with its look loaded (see '
                         "PAGE_READY) instead of the client's own first call; needs a build with a "
                         'client folder of its own')
    return ap.parse_args()


# The start screens make no native call, so a signed-out start gives no mark of its own. With
# --page-ready both programs start signed out, and the build's client gets this extra script,
# which makes a harmless call once the sign-in screen, its stylesheet, fonts and images have
# loaded, so both are measured to the same settled page. The build is re-linked with it.
PAGE_READY = """addEventListener('load', () => {
  document.fonts.ready.then(() => globalThis.__SHELL__.core.invoke('app_info'))
})
"""


def add_page_ready(build):
    client = client_dist(build)
    if os.path.realpath(client) == os.path.realpath(os.path.join(ROOT, 'client-dist')):
        raise SystemExit('--page-ready changes the build\'s client folder; give a build configured '
                         'with a TESSIK_CLIENT_DIST of its own, not the shared client-dist')
    page = os.path.join(client, 'index.html')
    with open(page) as f:
        text = f.read()
    tag = '<script src="./bench-page-ready.js" defer></script>'
    if tag not in text:
        text = text.replace('</head>', f'  {tag}\n  </head>', 1)
        with open(page, 'w') as f:
            f.write(text)
    with open(os.path.join(client, 'bench-page-ready.js'), 'w') as f:
        f.write(PAGE_READY)
    # The stamp tells CMake that the client is built, so it embeds the folder as it is now.
    os.utime(os.path.join(build, 'client-dist.stamp'))
    subprocess.run(['cmake', '--build', build, '--target', 'tessik-notes'], check=True,
                   stdout=subprocess.DEVNULL)


def build_program(build):
    if not os.path.isfile(os.path.join(build, 'build.ninja')) and \
            not os.path.isfile(os.path.join(build, 'Makefile')):
        subprocess.run(['cmake', '-S', ROOT, '-B', build, '-G', 'Ninja'], check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(['cmake', '--build', build, '--target', 'tessik-notes', 'asset_gen'],
                   check=True, stdout=subprocess.DEVNULL)


def client_dist(build):
    """The client folder the build embeds: its TESSIK_CLIENT_DIST, else the checkout's client-dist."""
    try:
        with open(os.path.join(build, 'CMakeCache.txt')) as cache:
            for line in cache:
                if line.startswith('TESSIK_CLIENT_DIST:'):
                    return line.split('=', 1)[1].strip()
    except OSError:
        pass
    return os.path.join(ROOT, 'client-dist')


def embedded_client(build, work):
    """A copy of client-dist that is byte for byte what the program embeds, or None."""
    generator = os.path.join(build, 'asset_gen')
    embedded = os.path.join(build, 'generated', 'app_assets.cpp')
    copy = os.path.join(work, 'client')
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(client_dist(build), copy)
    check = os.path.join(work, 'check_assets.cpp')
    subprocess.run([generator, 'assets', '--dir', copy, '--symbol', 'app_asset_table', '--out',
                    check], check=True, stdout=subprocess.DEVNULL)
    with open(check, 'rb') as a, open(embedded, 'rb') as b:
        return copy if a.read() == b.read() else None


def verdict(name, ratio, target):
    word = 'PASS' if ratio <= target else 'MISS'
    return f'{word} {name}: {ratio:.3f}x of the floor (target <= {target:.2f}x)'


def main():
    procs.on_private_bus(BUS_MARKER, __file__)
    args = parse_args()
    program = os.path.join(args.build, 'tessik-notes')
    procs.become_subreaper()
    if not procs.wait_port_free(procs.NOTES_PORT, PORT_WAIT):
        print(f'port {procs.NOTES_PORT} stays taken; the program talks to the stand-in there',
              file=sys.stderr)
        return 2

    work = tempfile.mkdtemp(prefix='bench-startup-')
    home, runtime = procs.make_home(work)
    xvfb = stand_in = None
    try:
        floor = procs.build_floor(work)
        client = None
        for _ in range(3):  # someone may rebuild client-dist between our build and our copy
            if not args.no_build:
                build_program(args.build)
            if args.page_ready:
                add_page_ready(args.build)
            client = embedded_client(args.build, work)
            if client or args.no_build:
                break
        if not client:
            print(f'client-dist differs from what {program} embeds; rebuild it', file=sys.stderr)
            return 2
        xvfb, display = procs.start_xvfb(open(os.path.join(work, 'xvfb.log'), 'w'))
        env = procs.desktop_env(display, home, runtime, BUS_MARKER)
        stand_in = procs.start_stand_in(work)
        if not args.page_ready:  # the page-ready mark is made on the sign-in screen
            print(f'start-up: signing in to an account with {NOTES} notes through the client\'s '
                  'sync', flush=True)
            seeding.sign_in(floor, env, work, home, NOTES)
        programs = [('floor', [floor, client]), ('program', [program])]
        results = {label: [] for label, _ in programs}
        print(f'start-up: {args.runs} runs each, alternating, after {args.warmup} warm-up pair(s); '
              f'memory sampled {args.settle:g}s after the first call; display {display}')
        for i in range(args.warmup + args.runs):
            counted = i >= args.warmup
            # ABBA order, so neither side always runs right after the other's exit.
            for label, cmd in (programs if i % 2 == 0 else programs[::-1]):
                ms, rss, pss, names = procs.first_call_run(label, cmd, env, work, i, args.settle,
                                                            MARK_TIMEOUT)
                if counted:
                    results[label].append((ms, rss, pss))
                tag = f'run {i - args.warmup + 1:2d}' if counted else 'warm-up'
                print(f'  {tag} {label:7s} first call {ms:8.1f} ms  RSS {rss / 1024:7.1f} MiB  '
                      f'PSS {pss / 1024:7.1f} MiB  [RSS MiB: {", ".join(names)}]', flush=True)

        med = {label: [statistics.median(r[k] for r in rows) for k in range(3)]
               for label, rows in results.items()}
        print('\nmedians (fastest first call in brackets):')
        for label, rows in results.items():
            ms, rss, pss = med[label]
            fastest = min(r[0] for r in rows)
            print(f'  {label:7s} first call {ms:8.1f} ms [{fastest:6.1f}]  RSS {rss / 1024:7.1f} MiB'
                  f'  PSS {pss / 1024:7.1f} MiB')
        time_ratio = med['program'][0] / med['floor'][0]
        rss_ratio = med['program'][1] / med['floor'][1]
        pss_ratio = med['program'][2] / med['floor'][2]
        print(verdict('time to first native call', time_ratio, TIME_TARGET))
        print(verdict('summed RSS of the process tree', rss_ratio, MEMORY_TARGET))
        print(f'info summed PSS of the process tree: {pss_ratio:.3f}x of the floor')
        return 0
    except procs.RunFailed as failure:
        args.keep = True  # the log named in the message must still be there
        print(f'cannot measure: {failure}', file=sys.stderr)
        return 2
    finally:
        procs.clean_up(work, args.keep, stand_in, xvfb)


if __name__ == '__main__':
    sys.exit(main())
