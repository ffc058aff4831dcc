"""What the benchmarks that start the real program share: a private session bus, Xvfb, the
program's environment, the stand-in on its fixed port, and the process trees WebKit leaves
(their memory, their CPU time, ending them).

A benchmark script finds this folder from its own: sys.path gets bench/common first.
"""

import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PR_SET_CHILD_SUBREAPER = 36
EXIT_GRACE = 5.0  # seconds between SIGTERM and SIGKILL of a tree
NOTES_PORT = 8787  # the port the local build's page policy names


class RunFailed(Exception):
    """A run that gave no figure: no first call, the program died, or something never came up."""


def env_number(name, default, kind):
    text = os.environ.get(name)
    return kind(text) if text else default


def on_private_bus(marker, script):
    """Re-runs the script under dbus-run-session unless it already is (marker set)."""
    if os.environ.get(marker) == '1':
        return
    env = dict(os.environ, **{marker: '1'})
    os.execvpe('dbus-run-session', ['dbus-run-session', '--', sys.executable,
                                    os.path.abspath(script), *sys.argv[1:]], env)


def become_subreaper():
    """WebKit children outlive a killed parent for a moment; as subreaper we can wait for them."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def start_xvfb(log):
    """Xvfb on a display it picks itself (-displayfd), so parallel runs never collide. -noreset:
    by default the server resets when its last client leaves, and a program starting during
    that reset hangs in XOpenDisplay."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1920x1080x24',
                             '-nolisten', 'tcp', '-noreset'], pass_fds=(write_end,), stdout=log, stderr=log)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        xvfb.kill()
        raise RuntimeError('Xvfb did not report a display')
    return xvfb, ':' + number


def desktop_env(display, home, runtime, marker):
    """This process's environment for a program on the display with its own HOME, without the
    bus marker (a child must not believe it already re-ran itself)."""
    env = {k: v for k, v in os.environ.items() if k not in ('WAYLAND_DISPLAY', marker)}
    env.update(DISPLAY=display, GDK_BACKEND='x11', HOME=home, XDG_RUNTIME_DIR=runtime,
               XDG_CONFIG_HOME=os.path.join(home, '.config'),
               XDG_DATA_HOME=os.path.join(home, '.local/share'),
               XDG_CACHE_HOME=os.path.join(home, '.cache'),
               WEBKIT_DISABLE_DMABUF_RENDERER='1')
    return env


def make_home(work, suffix=''):
    """A fresh HOME and XDG_RUNTIME_DIR under work."""
    home = os.path.join(work, 'home' + suffix)
    runtime = os.path.join(work, 'runtime' + suffix)
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    return home, runtime


def port_taken(port):
    with socket.socket() as probe:
        return probe.connect_ex(('127.0.0.1', port)) == 0


def wait(probe, what, timeout):
    """probe()'s first truthy value, polled every 0.1 s; RunFailed after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise RunFailed(f'timed out waiting for {what}')
        time.sleep(0.1)


def wait_port_free(port, timeout):
    """End-to-end suites use the same fixed port; True once they let it go."""
    deadline = time.monotonic() + timeout
    while port_taken(port):
        if time.monotonic() > deadline:
            return False
        time.sleep(1)
    return True


def start_stand_in(work, port=NOTES_PORT):
    """The stand-in with its test controls and its data under work, once it listens."""
    stand_in = subprocess.Popen(
        ['node', os.path.join(ROOT, 'service', 'main.js'), '--port', str(port),
         '--id-port', '0', '--data', os.path.join(work, 'stand-in'), '--test'],
        stdout=open(os.path.join(work, 'stand-in.log'), 'w'), stderr=subprocess.STDOUT, cwd=ROOT)
    try:
        wait(lambda: port_taken(port), 'the stand-in', 60)
    except RunFailed:
        stop(stand_in)
        raise
    return stand_in


def stop(proc, timeout=30):
    """Terminates a helper (Xvfb, the stand-in) and reaps it; None is nothing to stop."""
    if proc is None:
        return
    proc.terminate()
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def build_floor(work):
    """bench/startup/floor.c: one WebKitGTK view serving a folder from memory."""
    flags = subprocess.run(['pkg-config', '--cflags', '--libs', 'webkit2gtk-4.1'], check=True,
                           capture_output=True, text=True).stdout.split()
    out = os.path.join(work, 'floor')
    subprocess.run(['cc', '-O2', '-o', out, os.path.join(ROOT, 'bench', 'startup', 'floor.c'),
                    *flags], check=True)
    return out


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
    """[(pid, name)] of root and all its descendants."""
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


def cpu_ticks(root):
    """(summed utime+stime ticks, {name: ticks}) over the process tree under root."""
    total, by_name = 0, {}
    for pid, name in tree_of(root):
        try:
            with open(f'/proc/{pid}/stat') as f:
                fields = f.read().rsplit(')', 1)[1].split()
        except OSError:
            continue
        ticks = int(fields[11]) + int(fields[12])
        total += ticks
        by_name[name] = by_name.get(name, 0) + ticks
    return total, by_name


def cpu_share(root, seconds):
    """The CPU time of the process tree under `root` over the next `seconds`, in percent of one
    core: in total, and by process name."""
    before, names_before = cpu_ticks(root)
    time.sleep(seconds)
    after, names_after = cpu_ticks(root)
    hz = os.sysconf('SC_CLK_TCK')
    per_name = {n: (names_after[n] - names_before.get(n, 0)) / hz / seconds * 100 for n in names_after}
    return (after - before) / hz / seconds * 100, per_name


def alive(pid):
    """True while pid runs; reaps it when it is ours (children and, as subreaper, orphans)."""
    try:
        done, _ = os.waitpid(pid, os.WNOHANG)
        return done == 0
    except ChildProcessError:
        return os.path.exists(f'/proc/{pid}')


def end_tree(proc, members=None):
    """SIGTERM to the program, then SIGKILL to whatever of its tree outlives the grace. members
    is the tree as it was while the program ran (by default, as it is now)."""
    if members is None:
        members = tree_of(proc.pid)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(EXIT_GRACE)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    reap([pid for pid, _ in members if pid != proc.pid])


def reap(pids):
    """Waits for every pid to end, SIGKILL to those that outlive the grace."""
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


def wait_for_mark(path, proc, timeout):
    """The stamp (µs, CLOCK_MONOTONIC) the program writes at its first page call, or None when
    it exits or timeout seconds pass first."""
    deadline = time.monotonic() + timeout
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


def first_call_run(label, cmd, env, work, index, settle, mark_timeout):
    """One start of cmd: (ms from exec to its first page call, summed RSS KiB, summed PSS KiB,
    member names) with memory sampled settle seconds after that call; the tree is ended after."""
    mark = os.path.join(work, f'mark-{label}-{index}')
    log_path = os.path.join(work, f'log-{label}-{index}.txt')
    run_env = dict(env, TESSIK_BENCH_FIRST_CALL=mark)
    with open(log_path, 'w') as log:
        start_ns = time.monotonic_ns()
        proc = subprocess.Popen(cmd, env=run_env, stdout=log, stderr=log,
                                stdin=subprocess.DEVNULL)
        try:
            stamp_us = wait_for_mark(mark, proc, mark_timeout)
            if stamp_us is None and proc.poll() is not None:
                raise RunFailed(f'{label} exited with status {proc.returncode} before its first '
                                f'call; see {log_path}')
            if stamp_us is None:
                raise RunFailed(f'{label} made no first call within {mark_timeout:.0f}s; '
                                f'see {log_path}')
            # Sleeping is the measurement here: memory once the page has settled.
            time.sleep(max(0.0, stamp_us / 1e6 + settle - time.monotonic()))
            if proc.poll() is not None:
                raise RunFailed(f'{label} exited with status {proc.returncode} before its memory '
                                f'was sampled; see {log_path}')
            rss, pss, names = sample_memory(proc.pid)
        finally:
            end_tree(proc)
    return (stamp_us * 1000 - start_ns) / 1e6, rss, pss, names


def clean_up(work, keep, *processes):
    """Stops the run's processes, then removes its folder, or names it when it is to be kept."""
    for proc in processes:
        stop(proc)
    if keep:
        print(f'kept {work}')
    else:
        shutil.rmtree(work, ignore_errors=True)
