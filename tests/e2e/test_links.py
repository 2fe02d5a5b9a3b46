#!/usr/bin/env python3
"""Files reached by several hard links, as snapshots made with cp -al share
them: a run gives the digest of plain copies and reads each file's bytes
once, counted by the reads that strace sees, at every GROVESUM_JOBS."""

import os
import re
import shutil
import subprocess
import time

import support
from support import result_line, run, tree_digest

SNAPSHOTS = 10
BIG = 5 << 20  # a whole chunk and a tail


def fill(top):
    """A snapshot's content: files in two levels, one of them large."""
    files = {
        "a.txt": b"alpha\n",
        "b.bin": bytes(range(256)) * 40,
        "docs/readme": b"read me\n" * 100,
        "docs/deep/note": b"a note",
        "big": bytes((i * 7) % 251 for i in range(BIG)),
        "empty": b"",
    }
    for relative, content in files.items():
        path = os.path.join(top, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


def distinct_bytes(top):
    """The bytes of every plain file below top, each file (device and
    number) counted once, whatever its names."""
    seen = {}
    for where, _, names in os.walk(top):
        for name in names:
            status = os.lstat(os.path.join(where, name))
            if os.path.isfile(os.path.join(where, name)) and not os.path.islink(
                    os.path.join(where, name)):
                seen[(status.st_dev, status.st_ino)] = status.st_size
    return sum(seen.values())


def wait_until_dated_before_now(top):
    """Waits until every file below top was last changed a step of the file
    system's dates before now (two seconds for whole-second dates, else the
    clock's tick, well under 50 ms), as the command asks before it lets one
    name's digest stand for another's: a link made just now is still read
    at each name, which is right, and no count of this suite's."""
    newest = 0
    for where, _, names in os.walk(top):
        for name in names:
            newest = max(newest, os.lstat(os.path.join(where, name)).st_ctime_ns)
    step = 2_000_000_000 if newest % 1_000_000_000 == 0 else 50_000_000
    while time.time_ns() <= newest + step:
        time.sleep(0.01)


READ = re.compile(r'^(\d+)\s+(?:p?read(?:64)?)\((\d+)<([^>]*)>.*\)\s+=\s+(-?\d+)')
UNFINISHED = re.compile(r'^(\d+)\s+(?:p?read(?:64)?)\((\d+)<([^>]*)>.*<unfinished \.\.\.>')
RESUMED = re.compile(r'^(\d+)\s+<\.\.\. p?read(?:64)? resumed>.*\)\s+=\s+(-?\d+)')


def bytes_read_below(top, args, env=None):
    """(run result, bytes the command read from files below top), told by
    the reads that strace logs with their descriptors' paths; None for the
    bytes where the host refuses to trace, or under a sanitizer, whose leak
    check cannot run traced."""
    if support.sanitized():
        return run(*args, env=env), None
    log = os.path.join(os.path.dirname(top), "reads")
    result = subprocess.run(
        ["strace", "-f", "-qq", "-y", "-s", "0", "-e", "trace=read,pread64", "-e", "signal=none",
         "-o", log, *support.command(*args)],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=900, env=env)
    try:
        with open(log) as f:
            lines = f.read().splitlines()
    except OSError:
        return result, None
    os.unlink(log)
    below = top.rstrip("/") + "/"
    total = 0
    waiting = {}  # a thread's read that strace logged in two parts
    for line in lines:
        done = READ.match(line)
        if done:
            if done.group(3).startswith(below):
                total += max(0, int(done.group(4)))
            continue
        started = UNFINISHED.match(line)
        if started:
            waiting[started.group(1)] = started.group(3)
            continue
        resumed = RESUMED.match(line)
        if resumed and waiting.pop(resumed.group(1), "").startswith(below):
            total += max(0, int(resumed.group(2)))
    return result, total


class HardLinkedSnapshotsTest(support.TreeTestCase):
    def setUp(self):
        super().setUp()
        if support.EMULATOR or shutil.which("strace") is None or shutil.which("cp") is None:
            self.skipTest("needs strace and cp on the host itself")
        self.top = self.path("top")
        os.makedirs(self.top)
        if support.JOBS > 1:
            support.add_task_starters(self.top)
        first = os.path.join(self.top, "snap00")
        fill(first)

    def snapshots(self, plain=False):
        """The first snapshot copied to make SNAPSHOTS in all: sharing its
        files through hard links, or as plain copies."""
        first = os.path.join(self.top, "snap00")
        for i in range(1, SNAPSHOTS):
            to = os.path.join(self.top, "snap%02d" % i)
            subprocess.run(["cp", "-a" if plain else "-al", first, to], check=True)

    def expect_read_once(self, args=()):
        wait_until_dated_before_now(self.top)
        digest = tree_digest(self.top)[0].hex()
        result, read = bytes_read_below(self.top, [*args, self.top])
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        if args:  # a listing: the tree's line says the digest
            self.assertIn(b"#tree " + digest.encode(), result.stdout.splitlines())
        else:
            self.assertTrue(result.stdout.endswith(result_line(digest)), result.stdout[-100:])
        if read is not None:
            self.assertEqual(read, distinct_bytes(self.top))
        if support.JOBS > 1:
            self.assertStartsTasks(self.top)
        return result.stdout

    def test_linked_snapshots_give_the_digest_of_plain_copies_and_are_read_once(self):
        self.snapshots()
        linked = self.expect_read_once()
        one_snapshot = distinct_bytes(os.path.join(self.top, "snap00"))
        self.assertEqual(distinct_bytes(self.top), one_snapshot)
        # The same tree of plain copies: the same line, every copy read.
        shutil.rmtree(self.top)
        self.setUp()
        self.snapshots(plain=True)
        result = run(self.top)
        self.assertEqual((result.returncode, result.stdout), (0, linked))
        self.assertEqual(distinct_bytes(self.top), SNAPSHOTS * one_snapshot)

    def test_a_name_after_the_first_is_judged_by_its_status_alone(self):
        # Where the walk is alone, a name that its directory lists under the
        # number of a file already read is asked its status by name: never
        # opened, not even to be examined. With tasks, one that the walk
        # meets before the first name's digest is back goes the longer way.
        self.snapshots()
        wait_until_dated_before_now(self.top)
        traced = support.plain_files_opened_below(self.top, self.top)
        if traced is None:
            self.skipTest("strace cannot trace the command here")
        opened, result = traced
        self.assertEqual(result.returncode, 0)
        later = {os.path.relpath(os.path.join(where, name), self.top)
                 for where, _, names in os.walk(self.top) for name in names
                 if not where.startswith(os.path.join(self.top, "snap00"))
                 and os.path.getsize(os.path.join(where, name)) > 0}
        self.assertTrue(later)
        if support.JOBS == 1:
            self.assertEqual(opened & later, set())
        first = {os.path.join("snap00", name) for name in ("a.txt", "b.bin", "big")}
        self.assertLessEqual(first, opened)

    def test_a_name_replaced_by_a_copy_or_changed_is_read_as_a_file_of_its_own(self):
        self.snapshots()
        # A name given a file of its own with the same content and times; a
        # second that the snapshots share no more, rewritten at its size.
        copied = os.path.join(self.top, "snap03", "big")
        os.unlink(copied)
        shutil.copy2(os.path.join(self.top, "snap00", "big"), copied)
        rewritten = os.path.join(self.top, "snap07", "docs", "readme")
        os.unlink(rewritten)
        with open(rewritten, "wb") as f:
            f.write(b"READ ME\n" * 100)
        self.expect_read_once()

    def test_a_file_whose_other_name_is_outside_the_tree_is_read_once(self):
        outside = self.path("outside")
        os.makedirs(outside)
        for name in ("a.txt", "big"):
            os.link(os.path.join(self.top, "snap00", name), os.path.join(outside, name))
        self.expect_read_once()

    def test_a_listing_of_linked_snapshots_reads_them_once(self):
        self.snapshots()
        self.expect_read_once(["--list"])


if __name__ == "__main__":
    support.main()
