#!/usr/bin/python3
"""Start-up: exec to the page's first native command, and the settled memory of the process tree,
for the program against the floor (floor.c: one WebKitGTK view serving the same client from memory).

Both programs run alternately on one Xvfb display, one private session bus and one temporary HOME.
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
import ctypes
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TIME_TARGET = 1.15
MEMORY_TARGET = 1.10
MARK_TIMEOUT = 60.0  # seconds for a page to make its first call
EXIT_GRACE = 5.0  # seconds between SIGTERM and SIGKILL of a tree
BUS_MARKER = 'TESSIK_BENCH_STARTUP_ON_BUS'
PR_SET_CHILD_SUBREAPER = 36


class RunFailed(Exception):
    """A run that gave no figure: no first call, or the program died."""


def env_number(name, default, kind):
    text = os.environ.get(name)
    return kind(text) if text else default


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--build', default=os.path.join(ROOT, 'build'),
                    help='CMake build folder of the program (default: build/ of this checkout)')
    ap.add_argument('--no-build', action='store_true', help='use the program as it is')
    ap.add_argument('--runs', type=int, default=env_number('BENCH_RUNS', 10, int))
    ap.add_argument('--settle', type=float, default=env_number('BENCH_SETTLE', 3.0, float),
                    help='seconds after the first call before memory is sampled')
    ap.add_argument('--warmup', type=int, default=env_number('BENCH_WARMUP', 1, int),
                    help='alternating pairs run first and not counted')
    ap.add_argument('--keep', action='store_true', help='keep the temporary folder and logs')
    ap.add_argument('--page-ready', action='store_true',
                    help='mark the page with its look loaded (see PAGE_READY) instead of the '
                         "client's own first call; needs a build with a client folder of its own")
    return ap.parse_args()


# The client sends its first native command only after a signed-in start, which needs a notes
# service and a stored sign-in. With --page-ready the build's client gets this extra script,
# which makes a harmless call once the page, its stylesheet, fonts and images have loaded, so
# both programs are measured to the same settled page. The build is re-linked with it.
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


def on_private_bus():
    """Re-runs this script under dbus-run-session unless it already is."""
    if os.environ.get(BUS_MARKER) == '1':
        return
    env = dict(os.environ, **{BUS_MARKER: '1'})
    os.execvpe('dbus-run-session', ['dbus-run-session', '--', sys.executable,
                                    os.path.abspath(__file__), *sys.argv[1:]], env)


def build_floor(work):
    flags = subprocess.run(['pkg-config', '--cflags', '--libs', 'webkit2gtk-4.1'], check=True,
                           capture_output=True, text=True).stdout.split()
    out = os.path.join(work, 'floor')
    subprocess.run(['cc', '-O2', '-o', out, os.path.join(HERE, 'floor.c'), *flags], check=True)
    return out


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


def start_xvfb(log):
    """Xvfb on a display it picks itself (-displayfd), so parallel runs never collide."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1920x1080x24',
                             '-nolisten', 'tcp'], pass_fds=(write_end,), stdout=log, stderr=log)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        xvfb.kill()
        raise RuntimeError('Xvfb did not report a display')
    return xvfb, ':' + number


def process_table():
    """pid -> (parent pid, command name) for every process now visible."""
    table = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                stat = f.read()
        except OSError:
            continue
        # The name is in parentheses and may hold spaces or parentheses itself.
        name = stat[stat.index('(') + 1:stat.rindex(')')]
        fields = stat[stat.rindex(')') + 2:].split()
        table[int(entry)] = (int(fields[1]), name)
    return table


def tree_of(root):
    table = process_table()
    children = {}
    for pid, (ppid, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid in table:
            found.append(pid)
            todo.extend(children.get(pid, []))
    return [(pid, table[pid][1]) for pid in found]


def kb_field(path, field):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(field + ':'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def sample_memory(root):
    """Summed VmRSS and Pss (KiB) of the tree under root, and each member's name and RSS."""
    members = [(name, kb_field(f'/proc/{pid}/status', 'VmRSS'),
                kb_field(f'/proc/{pid}/smaps_rollup', 'Pss')) for pid, name in tree_of(root)]
    rss = sum(m[1] for m in members)
    pss = sum(m[2] for m in members)
    return rss, pss, sorted(f'{name} {r / 1024:.0f}' for name, r, _ in members)


def alive(pid):
    """True while pid runs; reaps it when it is ours (children and, as subreaper, orphans)."""
    try:
        done, _ = os.waitpid(pid, os.WNOHANG)
        return done == 0
    except ChildProcessError:
        return os.path.exists(f'/proc/{pid}')


def end_tree(proc, members):
    """SIGTERM to the program, then SIGKILL to whatever of its tree outlives the grace."""
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(EXIT_GRACE)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    pids = [pid for pid, _ in members if pid != proc.pid]
    deadline = time.monotonic() + EXIT_GRACE
    while pids:
        pids = [pid for pid in pids if alive(pid)]
        if not pids:
            break
        if time.monotonic() > deadline:
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + EXIT_GRACE
        time.sleep(0.01)


def wait_for_mark(path, proc):
    deadline = time.monotonic() + MARK_TIMEOUT
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return None
        try:
            with open(path) as f:
                text = f.read().strip()
            if text:
                return int(text)
        except (OSError, ValueError):
            pass  # not there yet, or caught half written
        time.sleep(0.002)
    return None


def one_run(label, cmd, env, work, index, settle):
    mark = os.path.join(work, f'mark-{label}-{index}')
    log_path = os.path.join(work, f'log-{label}-{index}.txt')
    run_env = dict(env, TESSIK_BENCH_FIRST_CALL=mark)
    with open(log_path, 'w') as log:
        start_ns = time.monotonic_ns()
        proc = subprocess.Popen(cmd, env=run_env, stdout=log, stderr=log,
                                stdin=subprocess.DEVNULL)
        try:
            stamp_us = wait_for_mark(mark, proc)
            if stamp_us is None and proc.poll() is not None:
                raise RunFailed(f'{label} exited with status {proc.returncode} before its first '
                                f'call; see {log_path}')
            if stamp_us is None:
                raise RunFailed(f'{label} made no first call within {MARK_TIMEOUT:.0f}s; '
                                f'see {log_path}')
            # Sleeping is the measurement here: memory once the page has settled.
            time.sleep(max(0.0, stamp_us / 1e6 + settle - time.monotonic()))
            if proc.poll() is not None:
                raise RunFailed(f'{label} exited with status {proc.returncode} before its memory '
                                f'was sampled; see {log_path}')
            rss, pss, names = sample_memory(proc.pid)
        finally:
            end_tree(proc, tree_of(proc.pid))
    return (stamp_us * 1000 - start_ns) / 1e6, rss, pss, names


def verdict(name, ratio, target):
    word = 'PASS' if ratio <= target else 'MISS'
    return f'{word} {name}: {ratio:.3f}x of the floor (target <= {target:.2f}x)'


def main():
    on_private_bus()
    args = parse_args()
    program = os.path.join(args.build, 'tessik-notes')
    # WebKit children outlive a killed parent for a moment; as subreaper we can wait for them.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    work = tempfile.mkdtemp(prefix='bench-startup-')
    home = os.path.join(work, 'home')
    runtime = os.path.join(work, 'runtime')
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    xvfb = None
    try:
        floor = build_floor(work)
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
        xvfb, display = start_xvfb(open(os.path.join(work, 'xvfb.log'), 'w'))
        env = {k: v for k, v in os.environ.items() if k not in ('WAYLAND_DISPLAY', BUS_MARKER)}
        env.update(DISPLAY=display, GDK_BACKEND='x11', HOME=home, XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(home, '.config'),
                   XDG_DATA_HOME=os.path.join(home, '.local/share'),
                   XDG_CACHE_HOME=os.path.join(home, '.cache'),
                   WEBKIT_DISABLE_DMABUF_RENDERER='1')
        programs = [('floor', [floor, client]), ('program', [program])]
        results = {label: [] for label, _ in programs}
        print(f'start-up: {args.runs} runs each, alternating, after {args.warmup} warm-up pair(s); '
              f'memory sampled {args.settle:g}s after the first call; display {display}')
        for i in range(args.warmup + args.runs):
            counted = i >= args.warmup
            # ABBA order, so neither side always runs right after the other's exit.
            for label, cmd in (programs if i % 2 == 0 else programs[::-1]):
                try:
                    ms, rss, pss, names = one_run(label, cmd, env, work, i, args.settle)
                except RunFailed as failure:
                    args.keep = True  # the log named in the message must still be there
                    print(f'cannot measure: {failure}', file=sys.stderr)
                    return 2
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
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        if args.keep:
            print(f'kept {work}')
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
