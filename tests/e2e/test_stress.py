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
import threading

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
        names = sorted(self.choices, key=os.fsencode)
        self.valid = {result_line(d.hex())
                      for d in support.digests_of_choices([self.choices[n] for n in names])}
        self.flips = [self.shrink, self.grow, self.vanish, self.to_link, self.to_fifo,
                      self.move_directory, self.directory_to_link]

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

    def test_every_run_gives_a_tree_of_the_states_made(self):
        changer = Changer(self)
        changer.start()
        outcomes = set()
        try:
            for attempt in range(RUNS):
                result = run(self.top)
                self.assertEqual((result.returncode, result.stderr), (0, b""), attempt)
                self.assertIn(result.stdout, self.valid, attempt)
                outcomes.add(result.stdout)
        finally:
            changer.stop.set()
            changer.join(timeout=60)
        self.assertIsNone(changer.failure)
        # The tree did change under the runs, or the test proved nothing.
        self.assertGreater(len(outcomes), 1)


def file_digest_of(content):
    return hashlib.sha256(content).digest() if content else None


if __name__ == "__main__":
    support.main()
