#!/usr/bin/env python3
"""Times grovesum side by side with openssl and sha256sum on the same data.

Makes the corpora once under --work (large random files, a copy of a real
system tree, flat directories of 100,000 and, with --million, 1,000,000 small
files, a chain of 300 directories of 30 small files each), warms the page
cache, then runs each command against its peer pair by pair, alternating which
goes first, and prints the median ratio of wall times (below 1.0: grovesum is
faster). Also prints what a file costs in the flat directory and in the chain,
side by side (and against --baseline, another build, when given), grovesum's
peak memory on the flat directories and how its time grows from 100,000 to
1,000,000 entries.

    bench/compare.py --grovesum build/release/grovesum \
                     --portable build/portable/grovesum
"""

import argparse
import os
import statistics
import subprocess
import sys
import time


def make_large(path, files=4, size=512 << 20):
    if os.path.isdir(path):
        return
    os.makedirs(path + ".tmp")
    block = 1 << 20
    for i in range(files):
        with open(os.path.join(path + ".tmp", "large%d" % i), "wb") as f:
            for _ in range(size // block):
                f.write(os.urandom(block))
    os.rename(path + ".tmp", path)


def make_flat(path, count):
    if os.path.isdir(path):
        return
    os.makedirs(path + ".tmp")
    seed = os.urandom(4096)
    for i in range(count):
        with open(os.path.join(path + ".tmp", "f%07d" % i), "wb") as f:
            f.write(seed[: 1 + (i * 7919) % 4096])
    os.rename(path + ".tmp", path)


def make_chain(path, levels=300, files=30):
    """A chain of directories, each holding small files and the next one."""
    if os.path.isdir(path):
        return
    seed = os.urandom(4096)
    directory = path + ".tmp"
    for level in range(levels):
        directory = os.path.join(directory, "d")
        os.makedirs(directory)
        for i in range(files):
            with open(os.path.join(directory, "f%02d" % i), "wb") as f:
                f.write(seed[: 1 + (level * files + i) * 7919 % 4096])
    os.rename(path + ".tmp", path)


def make_copy(path, source):
    if os.path.isdir(path):
        return
    subprocess.run(["cp", "-a", source, path + ".tmp"], check=True)
    os.rename(path + ".tmp", path)


def wall(command):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False,
                   shell=isinstance(command, str))
    return time.perf_counter() - start


def peak_memory_kib(command):
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, _, usage = os.wait4(process.pid, 0)
    process.returncode = 0
    return usage.ru_maxrss


def compare(name, ours, peer, pairs):
    wall(ours)  # warm the cache for both
    wall(peer)
    ratios, our_times, peer_times = [], [], []
    for i in range(pairs):
        if i % 2 == 0:
            a, b = wall(ours), wall(peer)
        else:
            b, a = wall(peer), wall(ours)
        our_times.append(a)
        peer_times.append(b)
        ratios.append(a / b)
    print("%-44s grovesum %7.3f s   peer %7.3f s   ratio %.2f" %
          (name, statistics.median(our_times), statistics.median(peer_times),
           statistics.median(ratios)))
    sys.stdout.flush()
    return statistics.median(our_times)


def files_below(path):
    return sorted(os.path.join(path, name) for name in os.listdir(path))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--grovesum", required=True)
    parser.add_argument("--portable", help="a build without the hardware engines")
    parser.add_argument("--work", default="/tmp/grovesum-bench")
    parser.add_argument("--share", default="/usr/share", help="the real tree to copy")
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--million", action="store_true", help="also 1,000,000 files")
    parser.add_argument("--baseline", help="another build of grovesum, measured side by side "
                        "on the trees of many small files, per file")
    options = parser.parse_args()
    ours = os.path.abspath(options.grovesum)
    os.makedirs(options.work, exist_ok=True)
    large = os.path.join(options.work, "large")
    share = os.path.join(options.work, "share")
    flat = os.path.join(options.work, "flat100k")
    million = os.path.join(options.work, "flat1m")
    chain = os.path.join(options.work, "chain300")
    make_large(large)
    make_copy(share, options.share)
    make_flat(flat, 100000)
    make_chain(chain)
    if options.million:
        make_flat(million, 1000000)

    print("openssl:", subprocess.run(["openssl", "version"], capture_output=True,
                                     text=True).stdout.strip())
    print("cpu:", next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                        if l.startswith("model name")), "?"), "| cores:", os.cpu_count())
    big = files_below(large)
    pairs = options.pairs
    compare("large files (4 x 512 MiB) vs openssl", [ours, large],
            ["openssl", "dgst", "-sha256"] + big, pairs)
    compare("large files (4 x 512 MiB) vs sha256sum", [ours, large], ["sha256sum"] + big, pairs)
    if options.portable:
        compare("portable engine, large files vs sha256sum",
                [os.path.abspath(options.portable), large], ["sha256sum"] + big, pairs)
    for label, tree in [("copy of %s" % options.share, share), ("flat, 100,000 files", flat)]:
        find = "find '%s' -type f -print0 | xargs -0 %s > /dev/null"
        compare(label + " vs find|xargs openssl", [ours, tree],
                find % (tree, "openssl dgst -sha256"), pairs)
        compare(label + " vs find|xargs sha256sum", [ours, tree], find % (tree, "sha256sum"), pairs)
    # What a file costs where directories are deep against where they are
    # not: the walk should not pay for the depth of the path to each file.
    per_file = {}
    baseline = os.path.abspath(options.baseline) if options.baseline else None
    for label, tree, files in [("flat, 100,000 files", flat, 100000),
                               ("chain of 300 directories, 30 files each", chain, 9000),
                               ("copy of %s" % options.share, share, None)]:
        if baseline:
            seconds = compare(label + " vs baseline", [ours, tree], [baseline, tree], pairs)
        else:
            seconds = statistics.median(wall([ours, tree]) for _ in range(pairs))
        if files:
            per_file[label] = seconds / files * 1e6
    print("per file: %s" % ", ".join("%s %.2f us" % item for item in per_file.items()))
    print("peak memory, flat 100,000 files: %d KiB" % peak_memory_kib([ours, flat]))
    if options.million:
        t100k = statistics.median(wall([ours, flat]) for _ in range(pairs))
        t1m = statistics.median(wall([ours, million]) for _ in range(pairs))
        print("flat 1,000,000 files: %.2f s, %.1fx the time of 100,000 (%.2f s)" %
              (t1m, t1m / t100k, t100k))
        print("peak memory, flat 1,000,000 files: %d KiB" % peak_memory_kib([ours, million]))


if __name__ == "__main__":
    main()
