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

Builds without the faster engines are measured against openssl held to the
matching code path through OPENSSL_ia32cap: --no-shani (a build without the
SHA extensions engine) against openssl with the SHA extensions masked off,
which takes its AVX2 path, and --portable against openssl with SSSE3, AVX,
AVX2 and the SHA extensions masked off, its plain integer path. The openssl
times printed show that each mask takes effect.

    bench/compare.py --grovesum build/release/grovesum \
                     --no-shani build/no-shani/grovesum \
                     --portable build/portable/grovesum
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

# OPENSSL_ia32cap masks (AND NOT) over the capability words OpenSSL 3 reads:
# the first is CPUID.1:EDX with CPUID.1:ECX above it (bit 41 SSSE3, bit 60
# AVX), the second CPUID.7:EBX (bit 5 AVX2, bit 29 the SHA extensions).
OPENSSL_WITHOUT_SHA = ":~0x20000000"
OPENSSL_INTEGER_ONLY = "~0x1000020000000000:~0x20000020"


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


def wall(command, mask=None):
    env = None
    if mask is not None:
        env = dict(os.environ, OPENSSL_ia32cap=mask)
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False,
                   shell=isinstance(command, str), env=env)
    return time.perf_counter() - start


def peak_memory_kib(command):
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, _, usage = os.wait4(process.pid, 0)
    process.returncode = 0
    return usage.ru_maxrss


def compare(name, ours, peer, pairs, peer_mask=None):
    wall(ours)  # warm the cache for both
    wall(peer, peer_mask)
    ratios, our_times, peer_times = [], [], []
    for i in range(pairs):
        if i % 2 == 0:
            a, b = wall(ours), wall(peer, peer_mask)
        else:
            b, a = wall(peer, peer_mask), wall(ours)
        our_times.append(a)
        peer_times.append(b)
        ratios.append(a / b)
    print("%-44s grovesum %7.3f s   peer %7.3f s   ratio %.2f" %
          (name, statistics.median(our_times), statistics.median(peer_times),
           statistics.median(ratios)))
    sys.stdout.flush()
    return statistics.median(our_times)


def check_openssl_masks(sample):
    """Times openssl on one file under each mask: a mask that OpenSSL does not
    read would leave it on a faster path and flatter the comparison."""
    rates = []
    for label, mask in [("all paths", None), ("SHA extensions masked", OPENSSL_WITHOUT_SHA),
                        ("integer only", OPENSSL_INTEGER_ONLY)]:
        seconds = min(wall(["openssl", "dgst", "-sha256", sample], mask) for _ in range(3))
        rates.append(os.path.getsize(sample) / seconds / 1e6)
        print("openssl dgst, %s: %.0f MB/s" % (label, rates[-1]))
    if not rates[0] > rates[1] > rates[2]:
        print("warning: the OPENSSL_ia32cap masks do not slow openssl down step by step")
    sys.stdout.flush()


def files_below(path):
    return sorted(os.path.join(path, name) for name in os.listdir(path))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--grovesum", required=True)
    parser.add_argument("--no-shani", help="a build without the SHA extensions engine")
    parser.add_argument("--portable", help="a build without the hardware engines")
    parser.add_argument("--work", default="/tmp/grovesum-bench")
    parser.add_argument("--share", default="/usr/share", help="the real tree to copy")
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--million", action="store_true", help="also 1,000,000 files")
    parser.add_argument("--baseline", help="another build of grovesum, measured side by side "
                        "on the trees of many small files, per file")
    parser.add_argument("--large-only", action="store_true", help="only the large files")
    options = parser.parse_args()
    ours = os.path.abspath(options.grovesum)
    os.makedirs(options.work, exist_ok=True)
    large = os.path.join(options.work, "large")
    share = os.path.join(options.work, "share")
    flat = os.path.join(options.work, "flat100k")
    million = os.path.join(options.work, "flat1m")
    chain = os.path.join(options.work, "chain300")
    make_large(large)
    if not options.large_only:
        make_copy(share, options.share)
        make_flat(flat, 100000)
        make_chain(chain)
    if options.million and not options.large_only:
        make_flat(million, 1000000)

    print("openssl:", subprocess.run(["openssl", "version"], capture_output=True,
                                     text=True).stdout.strip())
    print("cpu:", next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                        if l.startswith("model name")), "?"), "| cores:", os.cpu_count())
    big = files_below(large)
    pairs = options.pairs
    openssl = ["openssl", "dgst", "-sha256"] + big
    compare("large files (4 x 512 MiB) vs openssl", [ours, large], openssl, pairs)
    compare("large files (4 x 512 MiB) vs sha256sum", [ours, large], ["sha256sum"] + big, pairs)
    if options.no_shani or options.portable:
        check_openssl_masks(big[0])
    if options.no_shani:
        compare("no SHA extensions, large files vs openssl AVX2", [
            os.path.abspath(options.no_shani), large], openssl, pairs, OPENSSL_WITHOUT_SHA)
    if options.portable:
        portable = [os.path.abspath(options.portable), large]
        compare("portable engine, large files vs openssl integer", portable, openssl, pairs,
                OPENSSL_INTEGER_ONLY)
        compare("portable engine, large files vs sha256sum", portable, ["sha256sum"] + big, pairs)
    if options.large_only:
        return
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
