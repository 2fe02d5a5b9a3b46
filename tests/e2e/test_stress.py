#!/usr/bin/env python3
"""A tree that keeps changing while the command walks it, run after run:
files vanish, shrink, grow, become links or FIFOs, directories move away and
come back or give their place to a link. Each run must give the digest of a
tree made of the states the test put each entry in (an entry read as it was
at some moment, or adding nothing), never read outside the tree, never hang,
and end cleanly."""

import hashlib
import os
import random
import re
import shutil
import threading
import time

import support
from support import file_digest, result_line, run, tree_digest

RUNS = 150
BIG = 9 << 20  # three whole chunks and more: long enough to change while read
SHORT = 1000
GROWTH = 100


class Changer(threading.Thread):
    """Flips the entries of top between their states until told to stop."""

    def __init__(self, test):
        super().__init__(daemon=True)
        self.test = test
        self.stop = threading.Event()
        self.rng = random.Random(2026)
        self.failure = None

    def run(self):
        try:
            while not self.stop.is_set():
                self.rng.choice(self.test.flips)()
        except Exception as error:  # reported by the test, not lost in the thread
            self.failure = error


class ChangingTreeTest(support.TreeTestCase):
    def setUp(self):
        super().setUp()
        self.top = self.path("top")
        self.outside = self.path("outside")
        self.spare = self.path("spare")
        os.makedirs(self.spare)
        self.write("outside/secret", b"never part of the tree")
        os.makedirs(os.path.join(self.outside, "dir"), exist_ok=True)
        self.write("outside/dir/x", b"outside")
        # The tasks run for every entry that changes, in every run, however
        # small c-shrink is at the moment.
        support.add_task_starters(self.top)
        for i in range(4):
            self.write("top/s%d" % i, b"steady %d" % i)
        self.big = random.Random(14).randbytes(BIG)
        self.write("top/c-shrink", self.big)
        self.write("top/c-grow", b"g" * SHORT)
        self.write("top/c-vanish", b"comes and goes")
        self.write("top/c-link", b"sometimes a link")
        self.write("top/c-fifo", b"sometimes a fifo")
        self.write("top/d-move/a", b"moves away and back")
        self.write("top/d-move/b", b"with it")
        self.write("top/d-link/a", b"sometimes a link in its place")
        # Directories that change after the walk may have had them listed
        # ahead: one gains and loses an entry, one is replaced by another,
        # and so is the first subdirectory of another, which a task lists
        # together with the directory above it.
        self.write("top/d-fill/a", b"stays while others come and go")
        self.write("top/d-swap/a", b"one directory")
        self.write("spare/d-swap-other/b", b"another directory in its place")
        self.write("top/d-outer/d-inner/a", b"one directory below")
        self.write("spare/d-inner-other/b", b"another directory below")

        # What each entry may add: as it is in each state, or nothing.
        def digest_of(name):
            path = os.path.join(self.top, name)
            return tree_digest(path)[0] if os.path.isdir(path) else file_digest(path)

        steady = {"s%d" % i: {digest_of("s%d" % i)} for i in range(4)}
        self.choices = dict(steady)
        self.choices["c-shrink"] = {digest_of("c-shrink"), file_digest_of(self.big[:SHORT]), None}
        self.choices["c-grow"] = {digest_of("c-grow"),
                                  file_digest_of(b"g" * SHORT + b"+" * GROWTH), None}
        for name in ("c-vanish", "c-link", "c-fifo", "d-move", "d-link"):
            self.choices[name] = {digest_of(name), None}
        fill = os.path.join(self.top, "d-fill")
        filled = os.path.join(self.spare, "d-fill")
        shutil.copytree(fill, filled)
        with open(os.path.join(filled, "late"), "wb") as f:
            f.write(b"comes late")
        self.choices["d-fill"] = {digest_of("d-fill"), tree_digest(filled)[0]}
        shutil.rmtree(filled)
        self.choices["d-swap"] = {digest_of("d-swap"),
                                  tree_digest(os.path.join(self.spare, "d-swap-other"))[0], None}
        # d-outer with either inner directory; with none for a moment; or
        # listed with one that was gone when the walk got to it, which then
        # adds nothing to d-outer's fold, as any directory gone since its
        # parent was listed (a task lists d-outer long before the walk gets
        # to d-inner, so this is often seen).
        outer_other = os.path.join(self.spare, "d-outer")
        shutil.copytree(os.path.join(self.spare, "d-inner-other"),
                        os.path.join(outer_other, "d-inner"))
        self.choices["d-outer"] = {digest_of("d-outer"), tree_digest(outer_other)[0], None,
                                   hashlib.sha256(b"").digest()}
        shutil.rmtree(outer_other)
        names = sorted(self.choices, key=os.fsencode)
        self.valid = {result_line(d.hex())
                      for d in support.digests_of_choices([self.choices[n] for n in names])}
        self.flips = [self.shrink, self.grow, self.vanish, self.to_link, self.to_fifo,
                      self.move_directory, self.directory_to_link, self.fill_directory,
                      self.swap_directory, self.swap_inner_directory]

    def replace(self, name, make):
        """Puts what make builds at a spare path in name's place, at once."""
        spare = os.path.join(self.spare, name)
        if os.path.lexists(spare):
            os.unlink(spare)
        make(spare)
        os.rename(spare, os.path.join(self.top, name))

    def write_file(self, content):
        def make(path):
            with open(path, "wb") as f:
                f.write(content)
        return make

    def shrink(self):
        path = os.path.join(self.top, "c-shrink")
        if os.path.getsize(path) == BIG:
            os.truncate(path, SHORT)  # in place: a reader's file gets shorter
        else:
            self.replace("c-shrink", self.write_file(self.big))

    def grow(self):
        path = os.path.join(self.top, "c-grow")
        if os.path.getsize(path) == SHORT:
            with open(path, "ab") as f:
                f.write(b"+" * GROWTH)  # in place: a reader's file gets longer
        else:
            os.truncate(path, SHORT)

    def vanish(self):
        path = os.path.join(self.top, "c-vanish")
        if os.path.exists(path):
            os.unlink(path)
        else:
            self.replace("c-vanish", self.write_file(b"comes and goes"))

    def to_link(self):
        path = os.path.join(self.top, "c-link")
        if os.path.islink(path):
            self.replace("c-link", self.write_file(b"sometimes a link"))
        else:
            self.replace("c-link", lambda spare: os.symlink(
                os.path.join(self.outside, "secret"), spare))

    def to_fifo(self):
        path = os.path.join(self.top, "c-fifo")
        if os.path.isfile(path):
            self.replace("c-fifo", os.mkfifo)
        else:
            self.replace("c-fifo", self.write_file(b"sometimes a fifo"))

    def move_directory(self):
        here, away = os.path.join(self.top, "d-move"), os.path.join(self.outside, "d-move")
        if os.path.isdir(here):
            os.rename(here, away)
        else:
            os.rename(away, here)

    def directory_to_link(self):
        here, away = os.path.join(self.top, "d-link"), os.path.join(self.outside, "d-link")
        if os.path.islink(here):
            os.unlink(here)
            os.rename(away, here)
        else:
            os.rename(here, away)
            os.symlink(os.path.join(self.outside, "dir"), here)

    def fill_directory(self):
        late = os.path.join(self.top, "d-fill", "late")
        if os.path.exists(late):
            os.unlink(late)
        else:
            staged = os.path.join(self.spare, "late")
            with open(staged, "wb") as f:
                f.write(b"comes late")
            os.rename(staged, late)

    def swap(self, here, first, other):
        """Puts the directory that is away in here's place, and here's away."""
        away, back = (first, other) if os.path.isdir(other) else (other, first)
        os.rename(here, away)
        os.rename(back, here)

    def swap_directory(self):
        self.swap(os.path.join(self.top, "d-swap"), os.path.join(self.spare, "d-swap-first"),
                  os.path.join(self.spare, "d-swap-other"))

    def swap_inner_directory(self):
        self.swap(os.path.join(self.top, "d-outer", "d-inner"),
                  os.path.join(self.spare, "d-inner-first"),
                  os.path.join(self.spare, "d-inner-other"))

    def test_every_run_gives_a_tree_of_the_states_made(self):
        self.assertStartsTasks(self.top)
        changer = Changer(self)
        changer.start()
        outcomes = set()
        try:
            # What a run leaves out it says, on standard error only: the
            # entries that change, or the top directory that they change.
            said = re.compile(rb"grovesum: %s(/[cd]-[^/]*(/.*)?)?: (file changed as we read it|"
                              rb"directory changed as we read it|No such file or directory)"
                              % re.escape(os.fsencode(self.top)))
            for attempt in range(RUNS):
                result = run(self.top)
                self.assertEqual(result.returncode, 0, (attempt, result.stderr))
                for line in result.stderr.splitlines():
                    self.assertRegex(line, said, attempt)
                self.assertIn(result.stdout, self.valid, attempt)
                outcomes.add(result.stdout)
        finally:
            changer.stop.set()
            changer.join(timeout=60)
        self.assertIsNone(changer.failure)
        # The tree did change under the runs, or the test proved nothing.
        self.assertGreater(len(outcomes), 1)


class ChangedWhileReadTest(support.TreeTestCase):
    """Files cut shorter, or rewritten in place, while runs read them: each
    run's one file adds what it held at some moment, or nothing; never the
    bytes of no moment of its life (a read that came back whole over a page
    the host zeroed while cutting, or pages of two moments)."""

    SIZE = 12 << 20
    ROUNDS = 25
    AT_ONCE = 8  # runs side by side, half of them over files being cut

    def setUp(self):
        super().setUp()
        self.content = random.Random(7).randbytes(self.SIZE)
        # Six cuts 4 ms apart; a page rewritten every quarter millisecond,
        # in order through the second half, which a reader reaches late.
        self.cuts = [self.SIZE - (k + 1) * (self.SIZE // 8) + 12345 for k in range(6)]
        half = self.SIZE // 2
        self.pages = [half + k * (half // 12) for k in range(12)]
        self.page = b"\xa5" * 4096

        def adds(content):
            return hashlib.sha256(file_digest_of(content) or b"").digest()

        self.valid = {"cut": {adds(b"")} | {adds(self.content[:size])
                                            for size in [self.SIZE] + self.cuts},
                      "rewritten": {adds(b""), adds(self.content)}}
        state = bytearray(self.content)
        for offset in self.pages:
            state[offset:offset + len(self.page)] = self.page
            self.valid["rewritten"].add(adds(bytes(state)))
        self.kinds = ["cut", "rewritten"] if self.host_dates_every_change() else ["cut"]

    def host_dates_every_change(self):
        """Whether the file system gives a change after a status its own
        time, rather than the time of its clock's tick: only then can a
        rewrite at the same size be told at all."""
        path = self.write("probe", b"x")
        fd = os.open(path, os.O_WRONLY)
        try:
            for _ in range(20):
                before = os.fstat(fd).st_mtime_ns
                os.pwrite(fd, b"y", 0)
                if os.fstat(fd).st_mtime_ns == before:
                    return False
            return True
        finally:
            os.close(fd)

    def cut(self, path, delay):
        time.sleep(delay)
        for size in self.cuts:
            os.truncate(path, size)
            time.sleep(0.004)

    def rewrite(self, path, delay):
        time.sleep(delay)
        fd = os.open(path, os.O_WRONLY)
        try:
            for offset in self.pages:
                os.pwrite(fd, self.page, offset)
                time.sleep(0.00025)
        finally:
            os.close(fd)

    def test_a_file_changed_while_read_adds_what_it_held_or_nothing(self):
        rng = random.Random(2026)
        outcomes = {kind: set() for kind in self.kinds}
        tops = [self.path("run%d" % i) for i in range(self.AT_ONCE)]
        for top in tops:
            self.write(os.path.join(top, "f"), self.content)
        # The changes begin at moments drawn from the time that runs side by
        # side take on this build and host, so that some come before a run
        # reads, some while it reads, and some after it, slow build or fast.
        started = time.time()
        for process in [support.start(top) for top in tops]:
            process.communicate(timeout=600)
        span = time.time() - started
        adds_nothing = hashlib.sha256(b"").digest()  # the run's digest where f adds nothing
        for round_ in range(self.ROUNDS):
            kinds = [self.kinds[i % len(self.kinds)] for i in range(self.AT_ONCE)]
            for top in tops:
                self.write(os.path.join(top, "f"), self.content)
            runs = [support.start(top) for top in tops]
            changers = [threading.Thread(target=self.cut if kind == "cut" else self.rewrite,
                                         args=(os.path.join(top, "f"), rng.uniform(0, span)))
                        for top, kind in zip(tops, kinds)]
            for changer in changers:
                changer.start()
            try:
                for top, process, kind in zip(tops, runs, kinds):
                    out, err = process.communicate(timeout=600)
                    self.assertEqual(process.returncode, 0, (round_, err))
                    # Left out, and said so; or read, and nothing said.
                    nothing = out[:64] == adds_nothing.hex().encode()
                    said = b"grovesum: %s/f: file changed as we read it\n" % os.fsencode(top)
                    self.assertEqual(err, said if nothing else b"", (round_, kind))
                    self.assertIn(out[:64], {d.hex().encode() for d in self.valid[kind]},
                                  (round_, kind))
                    outcomes[kind].add(out)
            finally:
                for process in runs:
                    process.communicate(timeout=600)
                for changer in changers:
                    changer.join()
        # The files did change under the runs, or the test proved nothing.
        for kind in self.kinds:
            self.assertGreater(len(outcomes[kind]), 1, kind)


def file_digest_of(content):
    return hashlib.sha256(content).digest() if content else None


if __name__ == "__main__":
    support.main()
