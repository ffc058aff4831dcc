#!/usr/bin/env python3
"""Asset serving speed: the shell decoding its whole table against `brotli -t` of the same streams.

`brotli -t` decompresses every stream it is given in one process and throws the output away;
`brotli -d -c` takes a single file only, so one process per stream would time process start-up
instead of decoding. Both sides run as processes over the same streams, the same number of
rounds, in alternating trials; the ratio is our throughput over brotli's (target: >= 0.9).

usage: bench/assets/run.py [--build DIR] [--corpus DIR] [--trials N] [--seconds S]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TARGET = 0.9
MIN_CORPUS = 256 * 1024


def stand_in_corpus(dest):
    """The client's build plus real libraries and a font, about the size of the real table."""
    dist = os.path.join(ROOT, 'client-dist')
    if os.path.isdir(dist):
        shutil.copytree(dist, dest, dirs_exist_ok=True)
    os.makedirs(os.path.join(dest, 'assets'), exist_ok=True)
    os.makedirs(os.path.join(dest, 'fonts'), exist_ok=True)
    picks = [(os.path.join(ROOT, 'node_modules/yjs/dist/yjs.mjs'), 'assets/yjs-stand-in.js')]
    font = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'
    if os.path.exists(font):
        picks.append((font, 'fonts/body.ttf'))
    lib0 = os.path.join(ROOT, 'node_modules/lib0/dist')
    if os.path.isdir(lib0):
        for name in sorted(os.listdir(lib0)):
            if name.endswith('.cjs'):
                picks.append((os.path.join(lib0, name), 'assets/lib0-' + name[:-4] + '.js'))
    total = 0
    for source, name in picks:
        if not os.path.exists(source) or total > 1_400_000:
            continue
        shutil.copyfile(source, os.path.join(dest, name))
        total += os.path.getsize(source)


def timed(cmd, cwd=None):
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', default=os.path.join(ROOT, 'build'),
                    help='CMake build folder (default: build/ of this checkout)')
    ap.add_argument('--corpus', help='folder to build the table from (default: client-dist, '
                    'or a stand-in of the same make-up while client-dist is small)')
    ap.add_argument('--trials', type=int, default=7)
    ap.add_argument('--seconds', type=float, default=1.0, help='aim for trials this long')
    args = ap.parse_args()

    subprocess.run(['cmake', '--build', args.build, '--target', 'asset_gen'], check=True,
                   stdout=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix='bench-assets-')
    try:
        corpus = args.corpus
        if corpus is None:
            dist = os.path.join(ROOT, 'client-dist')
            size = sum(os.path.getsize(os.path.join(d, f))
                       for d, _, names in os.walk(dist) for f in names)
            corpus = dist
            if size < MIN_CORPUS:
                corpus = os.path.join(work, 'corpus')
                stand_in_corpus(corpus)
        table = os.path.join(work, 'bench_table.cpp')
        subprocess.run([os.path.join(args.build, 'asset_gen'), 'assets', '--dir', corpus,
                        '--symbol', 'bench_asset_table', '--out', table], check=True)
        driver = os.path.join(work, 'bench_assets')
        flags = subprocess.run(['pkg-config', '--cflags', '--libs', 'libbrotlidec'], check=True,
                               capture_output=True, text=True).stdout.split()
        # The shell's own serving code, from the layers it lives in.
        web = os.path.join(ROOT, 'shell/platform/web')
        core = os.path.join(ROOT, 'shell/platform/core')
        subprocess.run(['c++', '-std=c++17', '-O2', '-DNDEBUG', '-I', web, '-I', core,
                        os.path.join(ROOT, 'bench/assets/bench_assets.cpp'), table,
                        os.path.join(web, 'assets.cpp'), os.path.join(core, 'siphash.cpp'),
                        '-o', driver] + flags, check=True)

        streams = os.path.join(work, 'streams')
        os.makedirs(streams)
        info = subprocess.run([driver, 'dump', streams], check=True, capture_output=True,
                              text=True).stdout.split()
        entries, compressed, decompressed = int(info[1]), int(info[3]), int(info[5])
        files = sorted(os.listdir(streams))

        # Rounds for about args.seconds per trial, capped so brotli's argument list stays sane.
        probe = 20
        per_round = timed([driver, 'decode', str(probe)]) / probe
        rounds = max(1, min(int(args.seconds / per_round), 200_000 // max(1, len(files))))
        brotli_cmd = ['brotli', '-t'] + files * rounds

        ours, theirs = [], []
        for _ in range(args.trials):
            ours.append(timed([driver, 'decode', str(rounds)]))
            theirs.append(timed(brotli_cmd, cwd=streams))
        our_time, their_time = statistics.median(ours), statistics.median(theirs)
        mb = decompressed * rounds / 1e6
        ratio = their_time / our_time
        print(f'corpus: {corpus} ({entries} files, {compressed} bytes compressed, '
              f'{decompressed} decompressed)')
        print(f'rounds per trial: {rounds}, trials: {args.trials} (medians)')
        print(f'lookup_asset: {mb / our_time:8.1f} MB/s')
        print(f'brotli -t:    {mb / their_time:8.1f} MB/s')
        verdict = 'ok' if ratio >= TARGET else 'BELOW TARGET'
        print(f'ratio: {ratio:.2f} (target >= {TARGET}) {verdict}')
        return 0 if ratio >= TARGET else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
