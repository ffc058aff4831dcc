"""Filling a desktop store once for the benchmarks that start the program signed in: the floor
runs a page on which the client's own sync engine pulls the account's notes (none, or many), and
that origin's web data is then handed to the program."""

import os
import shutil
import subprocess
import time

import procs

SEED_TIMEOUT = 1800.0  # a large store syncs in many runs on a loaded machine


def seed_store(floor, env, work, page):
    """Runs the floor once on the seeding page until it writes its mark: the store is full."""
    mark = os.path.join(work, 'mark-seed')
    with open(os.path.join(work, 'log-seed.txt'), 'w') as log:
        proc = subprocess.Popen([floor, page], env=dict(env, TESSIK_BENCH_FIRST_CALL=mark),
                                stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + SEED_TIMEOUT
            while not os.path.exists(mark):
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise procs.RunFailed(f'the store was not filled; see {log.name}')
                time.sleep(0.2)
        finally:
            procs.end_tree(proc)


def copy_web_data(home):
    """The floor keeps its web data under its program name, floor/; the program under its own
    identifier. Same origin, so the same IndexedDB and localStorage folders serve both."""
    share = os.path.join(home, '.local', 'share')
    for folder in ('databases', 'localstorage'):
        target = os.path.join(share, 'uk.tessik.notes', folder)
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(os.path.join(share, 'floor', folder), target)


def seed_account(count):
    """A new account on the stand-in with count notes, through its API; its user as JSON text."""
    seeded = subprocess.run(['node', os.path.join(procs.ROOT, 'bench', 'boot', 'seed.js'),
                             f'http://127.0.0.1:{procs.NOTES_PORT}', str(count)],
                            check=True, capture_output=True, text=True, cwd=procs.ROOT)
    return seeded.stdout.strip()


def build_page(target, name, user, count):
    """One of the boot benchmark's floor pages (loadall, render, seed) for user, into target."""
    subprocess.run(['node', os.path.join(procs.ROOT, 'bench', 'boot', 'build-page.js'), target,
                    name, user, str(count)], check=True, cwd=procs.ROOT)
    return target


def sign_in(floor, env, work, home, count):
    """A new account with count notes on the stand-in, pulled into the store of the floor's origin
    by the client's sync and handed to the program of this HOME, so that both start signed in
    with every note synced. work holds one such seeding. Returns the account's user as JSON text."""
    user = seed_account(count)
    page = build_page(os.path.join(work, 'page-seed'), 'seed', user, count)
    seed_store(floor, env, work, page)
    copy_web_data(home)
    return user
