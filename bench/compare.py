#!/usr/bin/env python3
"""Times grovesum side by side with openssl and sha256sum on the same data.

Makes the corpora once (large random files, a copy of a real system tree,
flat directories of 100,000 and, with --million, 1,000,000 small files, a
chain of 300 directories of 30 small files each, and a mixed tree of a few
hundred files of 1 to 64 MiB among 20,000 small files in nested directories)
and measures in two ways.

Pairs: with the page cache warm, each command against its peer pair by pair,
alternating which goes first, and the median ratio of wall times (below 1.0:
grovesum is faster). Also what a file costs in the flat directory and in the
chain, side by side (and against --baseline, another build, when given),
grovesum's peak memory on the flat directories and how its time grows from
100,000 to 1,000,000 entries.

Builds without the faster engines are measured against openssl held to the
matching code path through OPENSSL_ia32cap: --no-shani (a build without the
SHA extensions engine) against openssl with the SHA extensions masked off,
which takes its AVX2 path, and --portable against openssl with SSSE3, AVX,
AVX2 and the SHA extensions masked off, its plain integer path. The openssl
times printed show that each mask takes effect.

Forms (--measure forms): on the copy of the system tree and a second copy of
it, page cache warm, grovesum --list, --diff of the two equal copies and
--diff of a listing against the tree, --diff of a checksum file that
find . -type f | xargs sha256sum wrote against the tree, each in the same
round as the plain command on the same tree (the ratio is against that
run), and the peers that check or compare the same files: sha256sum -c of
the listing and of the checksum file, hashdeep's audit (-a -k) of the tree
against its own list, and diff of two find | sort | xargs sha256sum lists.
Every listing must end with the plain run's digest, and every --diff of
equal trees must print nothing and return 0.

Since (--measure since): in one run, page cache warm, after 10 files of the
tree changed (rewritten; made long before the earlier listing was): on
200,000 small files in 200 directories held in a git repository (added and
committed once, its index refreshed before the change), grovesum --list
--since against git status --porcelain and git diff-files; on the mixed tree,
--list --since against a full --list and against one thread of
find -printf '%s %T@ %C@ %i %p\n'; on the copy of the system tree,
--diff --quick LISTING COPY against --diff LISTING COPY. With --baseline,
also --list and the plain command of this build against the baseline's, on
the mixed tree and the copy. Every --list --since must write the listing a
full --list writes, but for its #began line.

Jobs: on each corpus, warm and cold, grovesum with GROVESUM_JOBS set to each
of --jobs (1, 2, 4, 8 and unset, "all", by default) and, for comparison, the
parallel peers on this machine: find | xargs -P N with openssl and with
sha256sum (N = the CPUs), and hashdeep and b3sum where they are installed.
The runs are interleaved, round by round, the order rotating; the table shows
each command's median time and its median ratio to the J=1 run of the same
round. Every grovesum run must print the digest of the J=1 run: a mismatch
is an error. Cold runs drop the page cache first (sync, then 3 to
/proc/sys/vm/drop_caches), which needs root; elsewhere they are skipped, and
the script says so.

Links (--measure links): ten snapshots of the copy of the system tree that
share its files through hard links (cp -al), side by side with one such
snapshot, page cache warm, at J=1 and the default J: the median of each
and the median ratio of ten to one, round by round (the rounds interleaved,
their order alternating). A file reached by several links is read once, so
the ten cost the walk of ten trees and the reading of one. The ten must give
the same digest at both J. With --baseline, that build runs on the ten in
the same rounds, for what the reading once saves.

Rules (--measure rules): on the copy of the system tree, page cache warm,
the plain command with the 50 patterns of a large project's .gitignore
(RULES_50: names, ends of names, directories alone, anchored paths, "**",
classes, a taking back) given by --exclude-from, against the plain command
without, at J=1 and the default J: the medians of interleaved rounds (the
order alternating) and the median ratio, round by round (goal: at most
1.05). The rules leave a few files of that tree out (release/, __pycache__/,
Debug/ directories: what --list with and without them tells is printed),
few enough that both walks read nearly the same and the difference is what
the rules cost.

Walk (--measure walk): on each corpus, warm, at the default J, the CPU
time of the walk's own thread against the run's wall time, and per entry
(plain files and directories), side by side with --baseline when given:
the walk is the one part that does not run in parallel. Twice: from perf
record's samples of each thread's task clock, and from the thread's own
clock read as the process exits (a small library preloaded, built with the
C compiler), which no sampling slows.

The corpora go in a new temporary directory, removed at the end unless
--keep; with --work they go there, those already there are used as they are,
and only the ones this run made are removed (unless --keep). The free space
is checked before anything is made.

    bench/compare.py --grovesum build/release/grovesum \\
                     --no-shani build/no-shani/grovesum \\
                     --portable build/portable/grovesum

A quick run of the jobs axis alone, on the mixed tree:

    bench/compare.py --grovesum build/release/grovesum --measure jobs \\
                     --corpora mixed --jobs 1,4,all --repeat 1
"""

import argparse
import math
import os
import random
import re
import shlex
import shutil
import stat
import statistics
import subprocess
import sys
import tempfile
import time

# OPENSSL_ia32cap masks (AND NOT) over the capability words OpenSSL 3 reads:
# the first is CPUID.1:EDX with CPUID.1:ECX above it (bit 41 SSSE3, bit 60
# AVX), the second CPUID.7:EBX (bit 5 AVX2, bit 29 the SHA extensions).
OPENSSL_WITHOUT_SHA = ":~0x20000000"
OPENSSL_INTEGER_ONLY = "~0x1000020000000000:~0x20000020"

DROP_CACHES = "/proc/sys/vm/drop_caches"
BLOCK = 4096  # what a small file takes on disk, for the estimate of space
MIB = 1 << 20
# The mixed tree's layout and contents follow from this seed alone, so every
# machine makes the same tree and grovesum prints the same digest on it.
MIXED_SEED = 20261220
# One digest line: 64 digits, 12 spaces, CR, LF.
DIGEST_LINE = re.compile(rb"\A[0-9a-f]{64} {12}\r\n\Z")


class BenchError(Exception):
    pass


def make_large(path, files=4, size=512 << 20):
    os.makedirs(path + ".tmp")
    for i in range(files):
        with open(os.path.join(path + ".tmp", "large%d" % i), "wb") as f:
            for _ in range(size // MIB):
                f.write(os.urandom(MIB))
    os.rename(path + ".tmp", path)


def flat_sizes(count):
    return [1 + (i * 7919) % 4096 for i in range(count)]


def make_flat(path, count):
    os.makedirs(path + ".tmp")
    seed = os.urandom(4096)
    for i, size in enumerate(flat_sizes(count)):
        with open(os.path.join(path + ".tmp", "f%07d" % i), "wb") as f:
            f.write(seed[:size])
    os.rename(path + ".tmp", path)


def make_chain(path, levels=300, files=30):
    """A chain of directories, each holding small files and the next one."""
    seed = os.urandom(4096)
    directory = path + ".tmp"
    for level in range(levels):
        directory = os.path.join(directory, "d")
        os.makedirs(directory)
        for i in range(files):
            with open(os.path.join(directory, "f%02d" % i), "wb") as f:
                f.write(seed[: 1 + (level * files + i) * 7919 % 4096])
    os.rename(path + ".tmp", path)


GIT_DIRECTORIES = 200
GIT_FILES_EACH = 1000


def git_file_content(directory, index, generation=0):
    return b"file %d of directory %d, generation %d\n" % (index, directory, generation) * \
        (1 + (directory * 31 + index) % 8)


def make_git_small(path):
    """200,000 small files in 200 directories, added to a git repository and
    committed once."""
    os.makedirs(path + ".tmp")
    for d in range(GIT_DIRECTORIES):
        directory = os.path.join(path + ".tmp", "d%03d" % d)
        os.makedirs(directory)
        for i in range(GIT_FILES_EACH):
            with open(os.path.join(directory, "f%04d" % i), "wb") as f:
                f.write(git_file_content(d, i))
    git = ["git", "-C", path + ".tmp", "-c", "user.name=bench", "-c", "user.email=bench@localhost"]
    subprocess.run(git + ["init", "-q"], check=True)
    subprocess.run(git + ["add", "-A"], check=True)
    subprocess.run(git + ["commit", "-q", "-m", "corpus"], check=True)
    os.rename(path + ".tmp", path)


def make_copy(path, source):
    subprocess.run(["cp", "-a", source, path + ".tmp"], check=True)
    os.rename(path + ".tmp", path)


def mixed_layout(large, small):
    """Where each file of the mixed tree goes and how big it is: 20 directories
    of 10 directories each, the small files (0 to 16 KiB) spread evenly over
    those 200, the large ones (1 to 64 MiB, evenly spread on a log scale, so
    that there are as many of 1 to 2 MiB as of 32 to 64) dropped among them."""
    rng = random.Random(MIXED_SEED)
    leaves = ["d%02d/e%d" % (i, j) for i in range(20) for j in range(10)]
    files = []
    for i in range(small):
        files.append(("%s/s%05d" % (leaves[i % len(leaves)], i), rng.randrange(16 << 10)))
    for i in range(large):
        size = min(64 * MIB, int(2 ** rng.uniform(20, 26)))
        files.append(("%s/big%03d" % (rng.choice(leaves), i), size))
    return files


def make_mixed(path, large, small):
    os.makedirs(path + ".tmp")
    rng = random.Random(MIXED_SEED + 1)
    pool = rng.randbytes(8 * MIB)
    view = memoryview(pool)
    for name, size in mixed_layout(large, small):
        target = os.path.join(path + ".tmp", name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            left = size
            while left > 0:
                piece = min(left, MIB)
                at = rng.randrange(len(pool) - piece + 1)
                f.write(view[at:at + piece])
                left -= piece
    os.rename(path + ".tmp", path)


def on_disk(size):
    return max(BLOCK, (size + BLOCK - 1) // BLOCK * BLOCK)


def tree_bytes(path):
    """About what a copy of path takes: each entry at least a block."""
    total = 0
    for top, directories, files in os.walk(path):
        total += BLOCK * len(directories)
        for name in files:
            try:
                total += on_disk(os.lstat(os.path.join(top, name)).st_size)
            except OSError:
                pass
    return total


def count_files(path, directories=False):
    """Plain files below path, links not followed: those grovesum reads;
    with directories, the directories below it too (links to one left
    out): every entry the walk takes."""
    count = 0
    for top, subdirectories, files in os.walk(path):
        names = files + subdirectories if directories else files
        for name in names:
            try:
                mode = os.lstat(os.path.join(top, name)).st_mode
            except OSError:
                continue
            count += stat.S_ISREG(mode) or (directories and stat.S_ISDIR(mode))
    return count


class Corpus:
    def __init__(self, name, label, directory, make, estimate):
        self.name, self.label, self.directory = name, label, directory
        self.make, self.estimate = make, estimate
        self.path = None
        self.files = None  # plain files in it, counted once when needed


def corpora_known(options):
    large, small = options.mixed_large, options.mixed_small
    return [
        Corpus("large", "large files (4 x 512 MiB)", "large", make_large,
               lambda: 4 * (512 << 20)),
        Corpus("share", "copy of %s" % options.share, "share",
               lambda path: make_copy(path, options.share), lambda: tree_bytes(options.share)),
        Corpus("share2", "second copy of %s" % options.share, "share2",
               lambda path: make_copy(path, options.share), lambda: tree_bytes(options.share)),
        Corpus("flat", "flat, 100,000 files", "flat100k", lambda path: make_flat(path, 100000),
               lambda: sum(on_disk(size) for size in flat_sizes(100000))),
        Corpus("chain", "chain of 300 directories, 30 files each", "chain300", make_chain,
               lambda: 300 * 31 * BLOCK),
        Corpus("mixed", "mixed, %d files of 1-64 MiB among %d small" % (large, small),
               "mixed-%d-%d" % (large, small), lambda path: make_mixed(path, large, small),
               lambda: sum(on_disk(size) for _, size in mixed_layout(large, small)) +
               220 * BLOCK),
        Corpus("gitsmall", "200,000 small files in 200 directories, in git", "git200k",
               make_git_small, lambda: GIT_DIRECTORIES * GIT_FILES_EACH * BLOCK * 2),
        Corpus("million", "flat, 1,000,000 files", "flat1m",
               lambda path: make_flat(path, 1000000),
               lambda: sum(on_disk(size) for size in flat_sizes(1000000))),
    ]


def filesystem_type(path):
    result = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True)
    return result.stdout.strip() or "?"


def gib(count):
    return count / (1 << 30)


def make_corpora(corpora, work, made):
    """Makes the corpora not yet in work, once the disk is seen to hold them;
    records each one it makes in made, for the cleanup."""
    missing = [c for c in corpora if not os.path.isdir(os.path.join(work, c.directory))]
    for corpus in corpora:
        corpus.path = os.path.join(work, corpus.directory)
        if corpus not in missing:
            print("using %s in %s, made before" % (corpus.label, corpus.path))
    if missing:
        need = sum(c.estimate() for c in missing)
        usage = shutil.disk_usage(work)
        print("disk: %.1f GiB free of %.1f GiB on %s (%s); the corpora to make need about %.1f GiB"
              % (gib(usage.free), gib(usage.total), work, filesystem_type(work), gib(need)))
        if need + (1 << 30) > usage.free:
            raise BenchError("not enough free space for %s in %s" %
                             (", ".join(c.name for c in missing), work))
    for corpus in missing:
        print("making %s ..." % corpus.label)
        sys.stdout.flush()
        start = time.perf_counter()
        made.append(corpus.path)
        shutil.rmtree(corpus.path + ".tmp", ignore_errors=True)  # left by a run cut short
        corpus.make(corpus.path)
        print("  made in %.1f s" % (time.perf_counter() - start))
    sys.stdout.flush()


def wall(command, mask=None, env=None):
    if mask is not None:
        env = dict(env or os.environ, OPENSSL_ia32cap=mask)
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


def measure_pairs(options, ours, chosen):
    pairs = options.pairs
    large = chosen.get("large")
    if large:
        big = files_below(large.path)
        openssl = ["openssl", "dgst", "-sha256"] + big
        compare("large files (4 x 512 MiB) vs openssl", [ours, large.path], openssl, pairs)
        compare("large files (4 x 512 MiB) vs sha256sum", [ours, large.path],
                ["sha256sum"] + big, pairs)
        if options.no_shani or options.portable:
            check_openssl_masks(big[0])
        if options.no_shani:
            compare("no SHA extensions, large files vs openssl AVX2", [
                os.path.abspath(options.no_shani), large.path], openssl, pairs,
                OPENSSL_WITHOUT_SHA)
        if options.portable:
            portable = [os.path.abspath(options.portable), large.path]
            compare("portable engine, large files vs openssl integer", portable, openssl, pairs,
                    OPENSSL_INTEGER_ONLY)
            compare("portable engine, large files vs sha256sum", portable, ["sha256sum"] + big,
                    pairs)
    for corpus in [chosen.get("share"), chosen.get("flat")]:
        if not corpus:
            continue
        find = "find %s -type f -print0 | xargs -0 %s > /dev/null"
        tree = shlex.quote(corpus.path)
        compare(corpus.label + " vs find|xargs openssl", [ours, corpus.path],
                find % (tree, "openssl dgst -sha256"), pairs)
        compare(corpus.label + " vs find|xargs sha256sum", [ours, corpus.path],
                find % (tree, "sha256sum"), pairs)
    # What a file costs where directories are deep against where they are
    # not: the walk should not pay for the depth of the path to each file.
    per_file = {}
    baseline = os.path.abspath(options.baseline) if options.baseline else None
    for corpus, files in [(chosen.get("flat"), 100000), (chosen.get("chain"), 9000),
                          (chosen.get("share"), None)]:
        if not corpus:
            continue
        if baseline:
            seconds = compare(corpus.label + " vs baseline", [ours, corpus.path],
                              [baseline, corpus.path], pairs)
        else:
            seconds = statistics.median(wall([ours, corpus.path]) for _ in range(pairs))
        if files:
            per_file[corpus.label] = seconds / files * 1e6
    if per_file:
        print("per file: %s" % ", ".join("%s %.2f us" % item for item in per_file.items()))
    flat, million = chosen.get("flat"), chosen.get("million")
    if flat:
        print("peak memory, flat 100,000 files: %d KiB" % peak_memory_kib([ours, flat.path]))
    if million:
        t1m = statistics.median(wall([ours, million.path]) for _ in range(pairs))
        if flat:
            t100k = statistics.median(wall([ours, flat.path]) for _ in range(pairs))
            print("flat 1,000,000 files: %.2f s, %.1fx the time of 100,000 (%.2f s)" %
                  (t1m, t1m / t100k, t100k))
        else:
            print("flat 1,000,000 files: %.2f s" % t1m)
        print("peak memory, flat 1,000,000 files: %d KiB" % peak_memory_kib([ours, million.path]))
    sys.stdout.flush()


def measure_forms(options, ours, chosen):
    """--list and --diff against the plain command on the same tree, round
    by round, and the peers that check or compare the same files."""
    share, copy = chosen["share"], chosen["share2"]
    work = os.path.dirname(share.path)
    listing = os.path.join(work, "share.grovesum-list")
    known = os.path.join(work, "share.hashdeep")
    sums = os.path.join(work, "share.SHA256SUMS")
    lists = [os.path.join(work, "share.%s.sha256sum" % side) for side in ("a", "b")]
    plain = [ours, share.path]
    # The listing, the hashdeep list and the two sha256sum lists are made
    # once, outside the timed runs; a listing must agree with the plain run.
    with open(listing, "wb") as out:
        subprocess.run([ours, "--list", share.path], stdout=out, check=True)
    digest = subprocess.run(plain, capture_output=True, check=True).stdout[:64]
    with open(listing, "rb") as f:
        if not f.read().endswith(b"#tree " + digest + b"\n"):
            raise BenchError("the listing's tree line is not the plain run's digest")
    # The checksum file as users have them: find's order, "./" before each path.
    subprocess.run("cd %s && find . -type f -print0 | xargs -0 sha256sum > %s" %
                   (shlex.quote(share.path), shlex.quote(sums)), shell=True, check=True)
    # Each command is started as the plain run is, not as a shell's child
    # (a command that a shell forks and waits for ran a quarter slower here,
    # the plain command too); the peers that need a shell have it exec them.
    runs = [
        ("grovesum --list", [ours, "--list", share.path]),
        ("grovesum --diff COPY COPY2", [ours, "--diff", share.path, copy.path]),
        ("grovesum --diff LISTING COPY", [ours, "--diff", listing, share.path]),
        ("grovesum --diff SHA256SUMS COPY", [ours, "--diff", sums, share.path]),
        ("sha256sum -c LISTING", "cd %s && exec sha256sum --quiet -c %s" %
         (shlex.quote(share.path), shlex.quote(listing))),
        ("sha256sum -c SHA256SUMS", "cd %s && exec sha256sum --quiet -c %s" %
         (shlex.quote(share.path), shlex.quote(sums))),
        ("diff of two find|sort|xargs sha256sum",
         " && ".join("(cd %s && find . -type f -print0 | sort -z | xargs -0 sha256sum > %s)" %
                     (shlex.quote(tree), shlex.quote(out))
                     for tree, out in [(share.path, lists[0]), (copy.path, lists[1])]) +
         " && diff %s %s" % (shlex.quote(lists[0]), shlex.quote(lists[1]))),
    ]
    if shutil.which("hashdeep"):
        # Relative paths (-l) so that the list and the audit name alike.
        subprocess.run("cd %s && hashdeep -c sha256 -r -l . > %s 2> /dev/null" %
                       (shlex.quote(share.path), shlex.quote(known)), shell=True, check=True)
        runs.append(("hashdeep -a -k LIST (audit)", "cd %s && exec hashdeep -c sha256 -r -l -a -k "
                     "%s . > /dev/null 2>&1" % (shlex.quote(share.path), shlex.quote(known))))
    else:
        print("hashdeep not installed: its audit is not measured")
    for name, command in runs:  # warm the cache, and each must succeed
        result = subprocess.run(command, shell=isinstance(command, str), capture_output=True)
        if result.returncode != 0 or (name.startswith("grovesum --diff") and result.stdout):
            raise BenchError("%s: status %d, %r %r" % (name, result.returncode,
                                                       result.stdout[:200], result.stderr[:200]))
    times = {name: [] for name, _ in runs}
    times["grovesum (plain)"] = []
    ratios = {name: [] for name, _ in runs}
    for round_number in range(options.pairs):
        order = runs[round_number % len(runs):] + runs[:round_number % len(runs)]
        base = wall(plain)
        times["grovesum (plain)"].append(base)
        for name, command in order:
            seconds = wall(command)
            times[name].append(seconds)
            ratios[name].append(seconds / base)
    print("forms on the %s, page cache warm, median of %d interleaved rounds "
          "(ratio: to the plain run of the same round):" % (share.label, options.pairs))
    print("  %-40s %8.3f s" % ("grovesum (plain)", statistics.median(times["grovesum (plain)"])))
    for name, _ in runs:
        print("  %-40s %8.3f s   %5.2f of the plain run" %
              (name, statistics.median(times[name]), statistics.median(ratios[name])))
    sys.stdout.flush()
    for path in [listing, known, sums] + lists:
        if os.path.exists(path):
            os.remove(path)


def regular_files(top, count):
    """The first count plain files below top, in sorted order: the ones to
    change."""
    found = []
    for directory, subdirectories, files in os.walk(top):
        subdirectories.sort()
        subdirectories[:] = [d for d in subdirectories if d != ".git"]
        for name in sorted(files):
            path = os.path.join(directory, name)
            if stat.S_ISREG(os.lstat(path).st_mode) and os.access(path, os.R_OK | os.W_OK):
                found.append(path)
                if len(found) == count:
                    return found
    return found


def rewrite_same(paths):
    """Each file written again with the bytes it holds: its dates change, its
    contents and every digest of the tree do not."""
    for path in paths:
        with open(path, "rb") as f:
            content = f.read()
        with open(path, "wb") as f:
            f.write(content)


def timed_rounds(runs, rounds):
    """The median wall time of each (name, command) of runs, interleaved
    round by round, the order rotating; each warmed once first."""
    for _, command in runs:
        wall(command)
    times = {name: [] for name, _ in runs}
    for round_number in range(rounds):
        order = runs[round_number % len(runs):] + runs[:round_number % len(runs)]
        for name, command in order:
            times[name].append(wall(command))
    return {name: statistics.median(values) for name, values in times.items()}


def print_against(title, medians, reference):
    print(title)
    for name, seconds in medians.items():
        print("  %-58s %8.3f s   %5.2f of %s" % (name, seconds, seconds / medians[reference],
                                                  reference))
    sys.stdout.flush()


def write_listing(ours, tree, out, *words):
    with open(out, "wb") as f:
        subprocess.run([ours, "--list", *words, tree], stdout=f, check=True)
    with open(out, "rb") as f:
        return f.read()


def without_began(listing):
    return re.sub(rb"(?m)^#began [0-9.]*\n", b"", listing, count=1)


def check_since(ours, tree, old, work):
    """--list --since OLD writes what --list writes, but for #began."""
    full = write_listing(ours, tree, os.path.join(work, "since-full.check"))
    since = write_listing(ours, tree, os.path.join(work, "since.check"), "--since", old)
    for path in ("since-full.check", "since.check"):
        os.remove(os.path.join(work, path))
    if without_began(full) != without_began(since):
        raise BenchError("--list --since of %s is not the listing --list writes" % tree)


def listed_then_touched(ours, tree, old):
    """The listing of tree in old, then 10 of its files written again with
    the same bytes; returns old."""
    write_listing(ours, tree, old)
    rewrite_same(regular_files(tree, 10))
    return old


def baseline_runs(baseline, tree):
    """The baseline's --list and plain command on tree, where one is given."""
    if not baseline:
        return []
    return [("baseline --list", [baseline, "--list", tree]), ("baseline (plain)", [baseline, tree])]


def measure_since(options, ours, chosen):
    """Reading only what changed: --list --since and --diff --quick against
    the full forms and against git and find, after 10 files changed."""
    work = os.path.dirname(next(iter(chosen.values())).path)
    rounds = options.pairs
    baseline = os.path.abspath(options.baseline) if options.baseline else None
    print("since: page cache warm, median of %d interleaved rounds, after 10 files changed"
          % rounds)
    if "gitsmall" in chosen:
        tree = chosen["gitsmall"].path
        old = os.path.join(work, "git200k.grovesum-list")
        # The listing long after the files were made; the index refreshed.
        write_listing(ours, tree, old)
        subprocess.run(["git", "-C", tree, "update-index", "-q", "--refresh"], check=False)
        subprocess.run(["git", "-C", tree, "status", "--porcelain"], capture_output=True)
        changed = regular_files(tree, 10)
        for path in changed:
            d, i = int(path.split("/")[-2][1:]), int(path.split("/")[-1][1:])
            with open(path, "wb") as f:
                f.write(git_file_content(d, i, generation=1))
        check_since(ours, tree, old, work)
        medians = timed_rounds([
            ("grovesum --list --since OLD", [ours, "--list", "--since", old, tree]),
            ("git status --porcelain", ["git", "-C", tree, "status", "--porcelain"]),
            ("git diff-files", ["git", "-C", tree, "diff-files"]),
            ("grovesum --list (full)", [ours, "--list", tree]),
        ], rounds)
        print_against("  %s:" % chosen["gitsmall"].label, medians, "git status --porcelain")
        # Put back, for the next run on the same corpus.
        for path in changed:
            d, i = int(path.split("/")[-2][1:]), int(path.split("/")[-1][1:])
            with open(path, "wb") as f:
                f.write(git_file_content(d, i))
        subprocess.run(["git", "-C", tree, "update-index", "-q", "--refresh"], check=False)
        os.remove(old)
    if "mixed" in chosen:
        tree = chosen["mixed"].path
        old = listed_then_touched(ours, tree, os.path.join(work, "mixed.grovesum-list"))
        check_since(ours, tree, old, work)
        runs = [
            ("grovesum --list --since OLD", [ours, "--list", "--since", old, tree]),
            ("grovesum --list (full)", [ours, "--list", tree]),
            ("find -printf '%s %T@ %C@ %i %p\\n'",
             ["find", tree, "-printf", "%s %T@ %C@ %i %p\n"]),
            ("grovesum (plain)", [ours, tree]),
        ]
        medians = timed_rounds(runs + baseline_runs(baseline, tree), rounds)
        print_against("  %s:" % chosen["mixed"].label, medians, "grovesum --list (full)")
        os.remove(old)
    if "share" in chosen:
        tree = chosen["share"].path
        old = listed_then_touched(ours, tree, os.path.join(work, "share.since-list"))
        for name, command in [("--diff", [ours, "--diff", old, tree]),
                              ("--diff --quick", [ours, "--diff", "--quick", old, tree])]:
            result = subprocess.run(command, capture_output=True)
            if result.returncode != 0 or result.stdout:
                raise BenchError("%s of an unchanged tree: status %d, %r" %
                                 (name, result.returncode, result.stdout[:200]))
        runs = [
            ("grovesum --diff --quick LISTING COPY", [ours, "--diff", "--quick", old, tree]),
            ("grovesum --diff LISTING COPY", [ours, "--diff", old, tree]),
            ("grovesum --list --since LISTING COPY", [ours, "--list", "--since", old, tree]),
            ("grovesum --list COPY", [ours, "--list", tree]),
            ("grovesum (plain)", [ours, tree]),
        ]
        medians = timed_rounds(runs + baseline_runs(baseline, tree), rounds)
        print_against("  %s:" % chosen["share"].label, medians, "grovesum --diff LISTING COPY")
        os.remove(old)


LINKED_SNAPSHOTS = 10


# The .gitignore of a large project: what a user leaves out of a tree.
RULES_50 = [
    "*.o", "*.obj", "*.a", "*.so.debug", "*.lo", "*.la", "*.pyc", "*.pyo", "*.class",
    "*.swp", "*~", "*.tmp", "*.orig", "*.rej", ".DS_Store", "Thumbs.db", "node_modules/",
    "bower_components/", "build/", "/dist/", "/out/", "target/", ".gradle/", ".idea/",
    ".vscode/", "__pycache__/", ".pytest_cache/", ".mypy_cache/", ".tox/", "*.egg-info/",
    "**/cache/**", "**/.cache/", "/docs/*.pdf", "/docs/_build/", "coverage/", "*.gcda",
    "*.gcno", "*.profraw", "CMakeCache.txt", "CMakeFiles/", "cmake-build-*/",
    "compile_commands.json", "*.log", "logs/**/*.gz", "[Dd]ebug/", "[Rr]elease/",
    "*.sw[a-p]", ".env.local", "!keep.o", "!/build/keep/",
]


def measure_rules(options, ours, chosen):
    """The plain command with 50 patterns against the plain command without."""
    share = chosen["share"]
    rules = os.path.join(os.path.dirname(share.path), "rules-50")
    with open(rules, "w") as f:
        f.write("".join(line + "\n" for line in RULES_50))
    assert len(RULES_50) == 50
    try:
        def listed(*words):
            listing = subprocess.run([ours, "--list", *words, share.path], capture_output=True,
                                     check=True).stdout
            return sum(1 for line in listing.split(b"\n") if line and not line.startswith(b"#"))
        every, kept = listed(), listed("--exclude-from", rules)
        if every - kept > every // 100:
            raise BenchError("rules: the 50 patterns leave %d of %d files out" %
                             (every - kept, every))
        runs = [("without rules", [ours, share.path]),
                ("with 50 patterns", [ours, "--exclude-from", rules, share.path])]
        settings = [("J=1", dict(os.environ, GROVESUM_JOBS="1")), ("default J", default_jobs_env())]
        print("rules: the plain command on the %s with the 50 patterns of a .gitignore "
              "(--exclude-from; they leave %d of its %d files out) against without, page cache "
              "warm, median of %d interleaved rounds:" %
              (share.label, every - kept, every, options.pairs))
        for name, env in settings:
            for _, command in runs:  # warm the cache
                result = subprocess.run(command, capture_output=True, env=env)
                if result.returncode != 0 or result.stderr or not DIGEST_LINE.match(result.stdout):
                    raise BenchError("rules: %s: status %d, %r" %
                                     (command, result.returncode, result.stderr[:200]))
            times = {label: [] for label, _ in runs}
            ratios = []
            for round_number in range(options.pairs):
                order = runs if round_number % 2 == 0 else runs[::-1]
                seconds = {}
                for label, command in order:
                    start = time.perf_counter()
                    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   env=env)
                    seconds[label] = time.perf_counter() - start
                    times[label].append(seconds[label])
                ratios.append(seconds["with 50 patterns"] / seconds["without rules"])
            print("  %-10s without %8.3f s   with %8.3f s   %5.3f of without (goal: at most "
                  "1.05)" % (name, statistics.median(times["without rules"]),
                             statistics.median(times["with 50 patterns"]),
                             statistics.median(ratios)))
        sys.stdout.flush()
    finally:
        os.remove(rules)


def measure_links(options, ours, chosen):
    """Ten hard-linked snapshots of the copy of the system tree against one,
    at J=1 and the default J."""
    share = chosen["share"]
    work = os.path.dirname(share.path)
    trees = {count: os.path.join(work, "links-%d" % count) for count in (1, LINKED_SNAPSHOTS)}
    try:
        for count, tree in trees.items():
            shutil.rmtree(tree, ignore_errors=True)
            os.makedirs(tree)
            for i in range(count):
                subprocess.run(["cp", "-al", share.path, os.path.join(tree, "snap%02d" % i)],
                               check=True)
        settings = [("J=1", dict(os.environ, GROVESUM_JOBS="1")), ("default J", default_jobs_env())]
        # What each round runs: this build on one and on ten, and the
        # baseline on ten where given.
        runs = [("one", ours, trees[1]), ("ten", ours, trees[LINKED_SNAPSHOTS])]
        if options.baseline:
            runs.append(("baseline", os.path.abspath(options.baseline), trees[LINKED_SNAPSHOTS]))
        digests = {}
        for name, env in settings:  # warm the cache; every run must give one digest
            for label, binary, tree in runs:
                result = subprocess.run([binary, tree], capture_output=True, env=env)
                if result.returncode != 0 or result.stderr:
                    raise BenchError("links: %s, %s: status %d, %r" %
                                     (name, label, result.returncode, result.stderr[:200]))
                digests.setdefault(tree, set()).add(result.stdout[:64])
        if any(len(found) != 1 for found in digests.values()):
            raise BenchError("links: the digest of the snapshots depends on J or the build")
        print("links: %d snapshots of the %s sharing its files through hard links against "
              "one, page cache warm, median of %d interleaved rounds:" %
              (LINKED_SNAPSHOTS, share.label, options.pairs))
        for name, env in settings:
            times = {label: [] for label, _, _ in runs}
            ratios = {label: [] for label, _, _ in runs}
            for round_number in range(options.pairs):
                order = runs[round_number % len(runs):] + runs[:round_number % len(runs)]
                seconds = {}
                for label, binary, tree in order:
                    seconds[label] = wall([binary, tree], env=env)
                    times[label].append(seconds[label])
                for label in seconds:
                    ratios[label].append(seconds[label] / seconds["one"])
            line = "  %-10s one %7.3f s   ten %7.3f s, %5.2f of one (goal: at most 1.3)" % (
                name, statistics.median(times["one"]), statistics.median(times["ten"]),
                statistics.median(ratios["ten"]))
            if options.baseline:
                line += "   baseline on ten %7.3f s, %5.2f of one" % (
                    statistics.median(times["baseline"]), statistics.median(ratios["baseline"]))
            print(line)
        sys.stdout.flush()
    finally:
        for tree in trees.values():
            shutil.rmtree(tree, ignore_errors=True)


def cold_cache_refusal():
    """Why the page cache cannot be dropped here, or None when it can (as
    seen by dropping it once: root in a container may still be refused)."""
    if os.geteuid() != 0:
        return "dropping the page cache needs root"
    if not os.access(DROP_CACHES, os.W_OK):
        return "%s is not writable here" % DROP_CACHES
    try:
        drop_caches()
    except OSError as error:
        return "writing %s failed: %s" % (DROP_CACHES, error.strerror)
    return None


def drop_caches():
    os.sync()
    with open(DROP_CACHES, "w") as f:
        f.write("3\n")


class Run:
    """One command of the jobs axis: grovesum at one J, or a peer."""

    def __init__(self, name, command, jobs=None, digest=False):
        self.name, self.command, self.digest = name, command, digest
        self.env = dict(os.environ)
        self.env.pop("GROVESUM_JOBS", None)
        if jobs is not None and jobs != "all":
            self.env["GROVESUM_JOBS"] = str(jobs)

    def time(self):
        """Wall seconds, the standard output (grovesum's only) and the status."""
        shell = isinstance(self.command, str)
        start = time.perf_counter()
        result = subprocess.run(self.command, shell=shell, env=self.env, check=False,
                                stdout=subprocess.PIPE if self.digest else subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        return time.perf_counter() - start, result.stdout, result.returncode


def peer_runs(corpus, processes):
    """The parallel peers that this machine has, on corpus."""
    if corpus.files is None:
        corpus.files = count_files(corpus.path)
    files, tree = corpus.files, corpus.path
    # Batches of files, so that each of the processes takes about four of them:
    # xargs would otherwise hand all the names to one, and a batch of one
    # file would start a process for each.
    batch = max(1, min(5000, math.ceil(files / (4 * processes))))
    find = "find %s -type f -print0 | xargs -0 -P %d -n %d " % (shlex.quote(tree), processes,
                                                               batch)
    runs = [Run("xargs -P %d openssl" % processes, find + "openssl dgst -sha256 > /dev/null"),
            Run("xargs -P %d sha256sum" % processes, find + "sha256sum > /dev/null")]
    if shutil.which("hashdeep"):
        runs.append(Run("hashdeep -j %d" % processes,
                        "hashdeep -c sha256 -r -j %d %s > /dev/null" % (processes,
                                                                       shlex.quote(tree))))
    if shutil.which("b3sum"):
        runs.append(Run("xargs -P %d b3sum (BLAKE3)" % processes,
                        find + "b3sum --num-threads 1 > /dev/null"))
    return runs


def check_digest(run, corpus, output, status, reference):
    if status != 0 or not DIGEST_LINE.match(output):
        raise BenchError("%s on %s printed no digest (exit status %d): %r" %
                         (run.name, corpus.label, status, output[:100]))
    if reference is not None and output != reference:
        raise BenchError("%s on %s printed %s, the J=1 run %s" %
                         (run.name, corpus.label, output[:64].decode(),
                          reference[:64].decode()))


def jobs_axis(corpus, ours, jobs, repeat, cold, processes, references):
    """One table: every J and every peer on corpus, warm or cold, in
    interleaved rounds. references holds the J=1 digest of each corpus, so
    that the warm and the cold runs are held to the same one."""
    runs = [Run("grovesum J=%s" % j, [ours, corpus.path], j, digest=True) for j in jobs]
    runs += peer_runs(corpus, processes)
    base = runs[0]  # J=1
    if not cold:
        for run in runs:  # the page cache warm for each, and the J=1 digest
            _, output, status = run.time()
            if run.digest:
                check_digest(run, corpus, output, status, references.get(corpus.name))
                references.setdefault(corpus.name, output)
    times = {run.name: [] for run in runs}
    ratios = {run.name: [] for run in runs}
    warnings = set()
    for round_number in range(repeat):
        shift = round_number % len(runs)
        this_round = {}
        for run in runs[shift:] + runs[:shift]:
            if cold:
                drop_caches()
            seconds, output, status = run.time()
            if run.digest:
                check_digest(run, corpus, output, status, references.get(corpus.name))
                references.setdefault(corpus.name, output)
            elif status != 0:
                warnings.add("%s exited with status %d" % (run.name, status))
            this_round[run.name] = seconds
        for run in runs:
            times[run.name].append(this_round[run.name])
            ratios[run.name].append(this_round[run.name] / this_round[base.name])
    print("%s, %s, median of %d interleaved round%s:" %
          (corpus.label, "cold" if cold else "warm", repeat, "" if repeat == 1 else "s"))
    for run in runs:
        print("  %-32s %8.3f s   %5.2f of J=1" %
              (run.name, statistics.median(times[run.name]), statistics.median(ratios[run.name])))
    grovesum_runs = sum(len(times[run.name]) for run in runs if run.digest)
    print("  digest: all %d grovesum runs printed the J=1 run's %s" %
          (grovesum_runs, references[corpus.name][:64].decode()))
    for warning in sorted(warnings):
        print("  warning: %s" % warning)
    sys.stdout.flush()


def limited_run(ours, tree, jobs, limit):
    """grovesum on tree at jobs (None: unset) under an address space of limit
    bytes: (wall seconds, standard output, status)."""
    import resource  # noqa: the one measure that needs it
    env = dict(os.environ)
    env.pop("GROVESUM_JOBS", None)
    if jobs is not None:
        env["GROVESUM_JOBS"] = str(jobs)

    def cap():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    start = time.perf_counter()
    result = subprocess.run([ours, tree], env=env, preexec_fn=cap, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start, result.stdout, result.returncode


def memory_axis(corpus, ours, repeat):
    """The default J against J=1 under `ulimit -v`, warm: from the least
    address space in which J=1 gives the digest (found in steps of a MiB)
    up to none, both at each limit in interleaved rounds; every run must
    print the digest of the unlimited J=1 run."""
    _, reference, status = limited_run(ours, corpus.path, 1, None)
    if status != 0 or not DIGEST_LINE.match(reference):
        raise BenchError("grovesum printed no digest on %s" % corpus.label)
    threshold = None
    for limit in range(8 * MIB, 2048 * MIB, MIB):
        if limited_run(ours, corpus.path, 1, limit)[1] == reference:
            threshold = limit
            break
    if threshold is None:
        raise BenchError("J=1 gave no digest on %s under 2 GiB" % corpus.label)
    print("%s under ulimit -v, warm, median of %d interleaved rounds (J=1 works from %d MiB):" %
          (corpus.label, repeat, threshold // MIB))
    for limit in [threshold, threshold + 4 * MIB, threshold + 16 * MIB, threshold + 64 * MIB,
                  136 * MIB, 512 * MIB, None]:
        if limit is not None and limit < threshold:
            continue
        times = {1: [], None: []}
        for round_number in range(repeat):
            for jobs in ([1, None] if round_number % 2 == 0 else [None, 1]):
                seconds, output, status = limited_run(ours, corpus.path, jobs, limit)
                if output != reference:
                    raise BenchError("J=%s on %s under %s printed %r (status %d)" %
                                     (jobs or "unset", corpus.label, limit, output[:64], status))
                times[jobs].append(seconds)
        one, default = statistics.median(times[1]), statistics.median(times[None])
        print("  %-12s J=1 %7.3f s   default J %7.3f s   %5.2f of J=1" %
              ("unlimited" if limit is None else "%d MiB" % (limit // MIB), one, default,
               default / one))
    sys.stdout.flush()


# perf's task-clock sampled every this many nanoseconds of a thread's CPU
# time: each sample stands for that much.
WALK_SAMPLE_NS = 50000


def default_jobs_env():
    env = dict(os.environ)
    env.pop("GROVESUM_JOBS", None)
    return env


def walk_thread_seconds(binary, tree):
    """The walk thread's CPU seconds (the thread that the process began on)
    in one default-J run, and the span from its first to its last sample,
    which is the run's own time under perf: from perf's samples of each
    thread's task clock. perf's own start and end take far longer than a
    run, and slow the run too, so the run's wall time out of perf is taken
    from runs of their own."""
    with tempfile.TemporaryDirectory(prefix="grovesum-walk-") as scratch:
        data = os.path.join(scratch, "perf.data")
        command = ["perf", "record", "-q", "-e", "task-clock", "-c", str(WALK_SAMPLE_NS),
                   "-o", data, "--", binary, tree]
        result = subprocess.run(command, env=default_jobs_env(), capture_output=True,
                                check=False)
        if result.returncode != 0 or not DIGEST_LINE.match(result.stdout):
            raise BenchError("perf record of %s on %s: status %d, %s" %
                             (binary, tree, result.returncode, result.stderr[-300:]))
        script = subprocess.run(["perf", "script", "-i", data, "-F", "pid,tid,time"],
                                capture_output=True, text=True, check=False)
    walk_samples, first, last = 0, None, None
    for line in script.stdout.splitlines():
        fields = line.replace("/", " ").replace(":", " ").split()
        if len(fields) >= 3 and fields[0] == fields[1]:
            walk_samples += 1
            moment = float(fields[2])
            first = moment if first is None else first
            last = moment
    span = (last - first) if walk_samples > 1 else 0.0
    return walk_samples * WALK_SAMPLE_NS / 1e9, span


# Read at the process's exit, in the thread that the process began on, which
# is the walk's: its own CPU clock, with no sampling to slow any thread.
WALK_CLOCK_SOURCE = r"""
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
__attribute__((destructor)) static void walk_clock(void) {
  struct timespec t;
  const char* path = getenv("GROVESUM_BENCH_WALK_CLOCK");
  FILE* out = path != NULL ? fopen(path, "w") : NULL;
  if (out == NULL || clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return;
  fprintf(out, "%.9f\n", (double)t.tv_sec + t.tv_nsec / 1e9);
  fclose(out);
}
"""


def build_walk_clock(scratch):
    """A library preloaded into the command that writes the walk thread's
    CPU seconds at exit; None where no C compiler builds it."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        return None
    source = os.path.join(scratch, "walk_clock.c")
    library = os.path.join(scratch, "walk_clock.so")
    with open(source, "w") as handle:
        handle.write(WALK_CLOCK_SOURCE)
    built = subprocess.run([compiler, "-O2", "-shared", "-fPIC", "-o", library, source],
                           capture_output=True, check=False)
    return library if built.returncode == 0 else None


def walk_clock_seconds(binary, tree, library, scratch):
    """The walk thread's CPU seconds and the wall time of one default-J run
    with its clock read at exit."""
    out = os.path.join(scratch, "walk_clock.out")
    env = default_jobs_env()
    env["LD_PRELOAD"] = library
    env["GROVESUM_BENCH_WALK_CLOCK"] = out
    start = time.perf_counter()
    result = subprocess.run([binary, tree], env=env, capture_output=True, check=False)
    seconds = time.perf_counter() - start
    if result.returncode != 0 or not DIGEST_LINE.match(result.stdout):
        raise BenchError("%s on %s with its walk's clock: status %d" %
                         (binary, tree, result.returncode))
    with open(out) as handle:
        return float(handle.read()), seconds


def wall_seconds(binary, tree):
    start = time.perf_counter()
    result = subprocess.run([binary, tree], env=default_jobs_env(), capture_output=True,
                            check=False)
    seconds = time.perf_counter() - start
    if result.returncode != 0 or not DIGEST_LINE.match(result.stdout):
        raise BenchError("%s on %s: status %d" % (binary, tree, result.returncode))
    return seconds


def walk_axis(corpus, builds, repeat):
    """The walk thread's CPU time at the default J, against the run's wall
    time, and per entry, warm, for each build in interleaved rounds: from
    perf's samples, and from the thread's own clock read at exit, which no
    sampling slows (perf's overhead on every thread lengthens the run and
    the walk's share of it alike)."""
    entries = count_files(corpus.path, directories=True)
    for _, binary in builds:
        wall_seconds(binary, corpus.path)  # the page cache warm
    results = {label: ([], [], [], [], []) for label, _ in builds}
    with tempfile.TemporaryDirectory(prefix="grovesum-walk-clock-") as scratch:
        library = build_walk_clock(scratch)
        for round_number in range(repeat):
            shift = round_number % len(builds)
            for label, binary in builds[shift:] + builds[:shift]:
                results[label][0].append(wall_seconds(binary, corpus.path))
                walk, span = walk_thread_seconds(binary, corpus.path)
                results[label][1].append(walk)
                results[label][2].append(walk / span if span > 0 else float("nan"))
                if library is not None:
                    own, wall = walk_clock_seconds(binary, corpus.path, library, scratch)
                    results[label][3].append(own)
                    results[label][4].append(own / wall)
    print("%s (%d entries), warm, default J, median of %d interleaved rounds (the walk "
          "thread's share of the run as perf saw it; its own clock against the wall):" %
          (corpus.label, entries, repeat))
    for label, _ in builds:
        wall_median = statistics.median(results[label][0])
        walk_median = statistics.median(results[label][1])
        print("  %-10s wall %7.3f s   walk thread %7.3f s (%4.2f of the run)   %6.0f ns an entry" %
              (label, wall_median, walk_median, statistics.median(results[label][2]),
               walk_median / entries * 1e9))
        if results[label][3]:
            own_median = statistics.median(results[label][3])
            print("  %-10s own clock  %7.3f s (%4.2f of the wall)              %6.0f ns an entry" %
                  ("", own_median, statistics.median(results[label][4]),
                   own_median / entries * 1e9))
    sys.stdout.flush()


def parse_jobs(text):
    jobs = []
    for word in text.split(","):
        word = word.strip().lower()
        if word != "all":
            if not word.isdigit() or not 1 <= int(word) <= 64:
                raise argparse.ArgumentTypeError("%r is neither 1 to 64 nor all" % word)
            word = int(word)
        if word not in jobs:
            jobs.append(word)
    if 1 in jobs:
        jobs.remove(1)
    return [1] + jobs  # J=1 first: the ratios and the digests are held to it


def parse_list(choices):
    def parse(text):
        words = [word.strip() for word in text.split(",") if word.strip()]
        for word in words:
            if word not in choices:
                raise argparse.ArgumentTypeError("%r is not one of %s" % (word,
                                                                          ", ".join(choices)))
        return words
    return parse


CORPUS_NAMES = ["large", "share", "share2", "flat", "chain", "mixed", "million", "gitsmall"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--grovesum", required=True)
    parser.add_argument("--no-shani", help="a build without the SHA extensions engine")
    parser.add_argument("--portable", help="a build without the hardware engines")
    parser.add_argument("--work", help="where the corpora go; those already there are used "
                        "(default: a new temporary directory)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the corpora this run made (and a temporary directory)")
    parser.add_argument("--share", default="/usr/share", help="the real tree to copy")
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--million", action="store_true", help="also 1,000,000 files")
    parser.add_argument("--baseline", help="another build of grovesum, measured side by side "
                        "on the trees of many small files, per file")
    parser.add_argument("--large-only", action="store_true",
                        help="only the large files (as --corpora large)")
    parser.add_argument("--corpora", type=parse_list(CORPUS_NAMES),
                        help="which corpora, of %s (default: all but million, which "
                        "--million adds)" % ", ".join(CORPUS_NAMES))
    parser.add_argument("--measure",
                        type=parse_list(["pairs", "jobs", "memory", "forms", "walk", "since", "links",
                                         "rules"]),
                        default=["pairs", "jobs"],
                        help="pairs (against single peers, warm), jobs (the J axis), memory "
                        "(the default J against J=1 under ulimit -v), forms (--list and "
                        "--diff on the copies of the system tree), since (--list --since and "
                        "--diff --quick after 10 files changed, against git status, find and "
                        "the full forms), walk (the walk thread's "
                        "CPU time at the default J, with perf, against --baseline "
                        "where given), links (ten hard-linked snapshots of the copy of the "
                        "system tree against one), rules (the plain command with 50 "
                        "patterns against without); default pairs and jobs")
    parser.add_argument("--jobs", type=parse_jobs, default=[1, 2, 4, 8, "all"],
                        help="GROVESUM_JOBS values, 1 to 64 or all (unset); default 1,2,4,8,all; "
                        "1 is always run, first")
    parser.add_argument("--repeat", type=int, default=5, help="rounds of the J axis")
    parser.add_argument("--cache", type=parse_list(["warm", "cold"]), default=["warm", "cold"],
                        help="warm, cold: the page cache for the J axis; default both")
    parser.add_argument("--processes", type=int, default=os.cpu_count(),
                        help="N of the parallel peers (default: the CPUs)")
    parser.add_argument("--mixed-large", type=int, default=200,
                        help="files of 1 to 64 MiB in the mixed tree")
    parser.add_argument("--mixed-small", type=int, default=20000,
                        help="small files in the mixed tree")
    options = parser.parse_args()
    if options.corpora is None:
        options.corpora = ["large"] if options.large_only else \
            [name for name in CORPUS_NAMES if name not in ("million", "share2", "gitsmall") or
             (name == "million" and options.million)]
        # The git repository is made for --list --since alone.
        if "since" in options.measure and not options.large_only:
            options.corpora.append("gitsmall")
    elif options.million and "million" not in options.corpora:
        options.corpora.append("million")
    for measure in ("links", "rules"):
        if measure in options.measure and "share" not in options.corpora:
            options.corpora.append("share")
    # --diff of two equal trees needs the second copy.
    if "forms" in options.measure:
        for name in ("share", "share2"):
            if name not in options.corpora:
                options.corpora.append(name)
    ours = os.path.abspath(options.grovesum)
    if not os.access(ours, os.X_OK):
        parser.error("%s is not an executable" % ours)

    temporary = options.work is None
    work = tempfile.mkdtemp(prefix="grovesum-bench-") if temporary else options.work
    os.makedirs(work, exist_ok=True)
    made = []
    try:
        chosen = {c.name: c for c in corpora_known(options) if c.name in options.corpora}
        make_corpora([chosen[name] for name in CORPUS_NAMES if name in chosen], work, made)

        print("openssl:", subprocess.run(["openssl", "version"], capture_output=True,
                                         text=True).stdout.strip())
        print("cpu:", next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                            if l.startswith("model name")), "?"), "| cores:", os.cpu_count())
        if "GROVESUM_JOBS" in os.environ:
            print("GROVESUM_JOBS=%s in the environment: the pairs run with it, the J axis "
                  "sets its own" % os.environ["GROVESUM_JOBS"])
        sys.stdout.flush()
        if "pairs" in options.measure:
            measure_pairs(options, ours, chosen)
        if "forms" in options.measure:
            measure_forms(options, ours, chosen)
        if "since" in options.measure:
            measure_since(options, ours, chosen)
        if "links" in options.measure:
            measure_links(options, ours, chosen)
        if "rules" in options.measure:
            measure_rules(options, ours, chosen)
        if "jobs" in options.measure:
            modes = list(options.cache)
            if "cold" in modes:
                refusal = cold_cache_refusal()
                if refusal:
                    print("cold-cache runs skipped: %s" % refusal)
                    modes.remove("cold")
                else:
                    print("cold-cache runs: sync and %s before each timed run" % DROP_CACHES)
            print("J axis: GROVESUM_JOBS = %s (all: unset); peers with N = %d processes; "
                  "hashdeep %s, b3sum %s" %
                  (", ".join(str(j) for j in options.jobs), options.processes,
                   "found" if shutil.which("hashdeep") else "not installed",
                   "found" if shutil.which("b3sum") else "not installed"))
            if filesystem_type(work) == "tmpfs":
                print("warning: %s is on tmpfs, so cold runs read from memory too" % work)
            sys.stdout.flush()
            references = {}
            for name in CORPUS_NAMES:
                # The second copy is there for --diff of equal trees alone.
                if name in chosen and name not in ("share2", "gitsmall"):
                    for mode in modes:
                        jobs_axis(chosen[name], ours, options.jobs, options.repeat,
                                  mode == "cold", options.processes, references)
        if "walk" in options.measure:
            builds = [("this", ours)]
            if options.baseline:
                builds.append(("baseline", os.path.abspath(options.baseline)))
            for name in CORPUS_NAMES:
                if name in chosen and name not in ("share2", "gitsmall"):
                    walk_axis(chosen[name], builds, options.repeat)
        if "memory" in options.measure:
            for name in CORPUS_NAMES:
                if name in chosen and name not in ("share2", "gitsmall"):
                    memory_axis(chosen[name], ours, options.repeat)
    except BenchError as error:
        print("error: %s" % error, file=sys.stderr)
        return 1
    finally:
        if options.keep:
            print("corpora kept in %s" % work)
        else:
            for path in made:
                shutil.rmtree(path, ignore_errors=True)
                shutil.rmtree(path + ".tmp", ignore_errors=True)
            if temporary:
                shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
