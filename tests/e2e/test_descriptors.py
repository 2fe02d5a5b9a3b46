#!/usr/bin/env python3
"""Descriptors that run short, as users meet them under a real `ulimit -n`:
trees deeper than the descriptors allow, directories moved and replaced by
links while the walk is below them, descriptors inherited from the shell,
and a limit too small for the walk at all."""

import os
import random
import re
import resource
import shutil
import subprocess
import time

import support
from support import GATE_SIZE, make_sparse, result_line, run, start, tree_digest, wait_until_open

CHANGED = b"grovesum: a directory was moved or replaced while it was read\n"


def limited(descriptors):
    def cap():
        resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))
    return cap


class DeepTreeTestCase(support.TreeTestCase):
    def chain(self, levels, files=("a", "z"), numbered=True):
        """top/d1/d2/.../dN (or top/d/d/.../d), every level holding its files
        around the directory below it; returns the deepest directory."""
        path = self.path("top")
        # The tasks, and the descriptors that they keep back, are there from
        # the top down, as the walk goes below.
        support.add_task_starters(path)
        for level in range(1, levels + 1):
            path = os.path.join(path, "d%d" % level if numbered else "d")
            for name in files:
                self.write(os.path.relpath(os.path.join(path, name), self.dir),
                           b"%s at %d" % (name.encode(), level))
        return path

    def swap(self, level, also_move_below=False):
        """Moves top/d1/.../d<level> out of the tree and puts a link to a
        directory outside in its place; with also_move_below, the directory
        below it then leaves it too, so nothing leads back up."""
        parts = ["d%d" % i for i in range(1, level + 1)]
        here = self.path("top", *parts)
        moved = self.path("moved")
        os.rename(here, moved)
        os.makedirs(self.path("outside"), exist_ok=True)
        self.write("outside/a", b"outside")
        os.symlink(self.path("outside"), here)
        if also_move_below:
            os.rename(os.path.join(moved, "d%d" % (level + 1)), self.path("moved-below"))


class SwappedWhileBelowTest(DeepTreeTestCase):
    """While the walk reads a gate file 20 levels down, d3 is moved away and
    a link takes its place. Wherever the descriptors run out, every level is
    read as it was, or the run fails: never a digest of a tree that lost the
    rest of a directory. Where d3 gave its descriptor up, nothing inside the
    tree leads to it any more (the way back through ".." of the level below
    leaves the tree), so the run fails."""

    # With 16 or 20 descriptors d3 gives its own up while the walk is 20
    # levels down; with 24 only d1 and d2 do, and as the shell gives them
    # (None) none does.
    LIMITS = [16, 20, 24, None]
    D3_GIVES_ITS_UP = {16, 20}

    def walk_with_swap(self, limit, also_move_below):
        deepest = self.chain(20)
        gate = os.path.join(deepest, "gate")
        make_sparse(gate, GATE_SIZE, tail=b"gate")
        expected = result_line(tree_digest(self.path("top"))[0].hex())
        process = start(self.path("top"), preexec_fn=limited(limit) if limit else None)
        self.assertTrue(wait_until_open(process, gate))
        self.swap(3, also_move_below)
        out, err = process.communicate(timeout=600)
        return process.returncode, out, err, expected

    def limits(self):
        # Under the emulator a gate is slow to read: one small limit shows it.
        return [16, None] if support.EMULATOR else self.LIMITS

    def test_every_level_is_read_as_it_was_or_the_run_fails(self):
        for also_move_below in [False, True]:
            for limit in self.limits():
                with self.subTest(limit=limit, also_move_below=also_move_below):
                    self.setUp()
                    code, out, err, expected = self.walk_with_swap(limit, also_move_below)
                    if code == 0:
                        # The levels that the swap changed are said to
                        # have, on standard error only.
                        top = os.fsencode(self.path("top"))
                        for line in err.splitlines():
                            self.assertRegex(line, re.escape(top) + rb"/d1/d2(/d3(/d4)?)?: "
                                             rb"directory changed as we read it$")
                        err = b""
                    if not support.WALK_HELD_BY_A_FILE and code == 0:
                        # The walk went on past d3 while the gate was read,
                        # so d3 was read in full before it moved.
                        self.assertEqual((err, out), (b"", expected))
                    elif limit in self.D3_GIVES_ITS_UP or (limit is not None and
                                                           not support.WALK_HELD_BY_A_FILE):
                        # Tasks beside the walk keep descriptors of their
                        # own free, so with them d3 may give its up at 24 too.
                        self.assertEqual((code, out, err), (20, b"", CHANGED))
                    else:
                        # d3 kept its descriptor: it is read as it was.
                        self.assertEqual((code, err, out), (0, b"", expected))

    def test_swaps_at_random_moments_give_a_tree_that_existed(self):
        if support.EMULATOR:
            self.skipTest("too slow under the emulator for enough runs")
        rng = random.Random(14)
        outcomes = set()
        whole_run = None
        # The walk is past d3 within the first few hundredths of a run, so
        # moments are drawn towards the start; runs go on until both kinds
        # of moment were met, on a slow machine as on a fast one.
        for attempt in range(90):
            if attempt >= 20 and "after" in outcomes and len(outcomes) >= 2:
                break
            self.setUp()
            self.chain(40, files=["a%02d" % i for i in range(10)] + ["z"])
            top = self.path("top")
            before = result_line(tree_digest(top)[0].hex())
            if whole_run is None:
                self.assertStartsTasks(top, preexec_fn=limited(20))
                # How long a run takes on this build and host.
                times = []
                for _ in range(3):
                    started = time.time()
                    run(top, preexec_fn=limited(20))
                    times.append(time.time() - started)
                whole_run = min(times)
            process = start(top, preexec_fn=limited(20))
            time.sleep(whole_run * rng.random() ** 3)
            self.swap(3)
            after = result_line(tree_digest(top)[0].hex())
            out, err = process.communicate(timeout=600)
            if process.returncode == 20:
                # d3 gave its descriptor up, and the walk came back to it
                # after the swap: nothing inside the tree leads to it.
                self.assertEqual((out, err), (b"", CHANGED), attempt)
                outcomes.add("fault")
                continue
            self.assertEqual(process.returncode, 0, (attempt, err))
            # What the swap took from the walk is said on standard error: d2
            # and d3 changed, or d3 gone for a moment.
            for line in err.splitlines():
                self.assertRegex(line, re.escape(os.fsencode(top)) + rb"/d1/d2(/d3)?: "
                                 rb"(directory changed as we read it|No such file or directory)$",
                                 attempt)
            self.assertIn(out, (before, after), attempt)
            outcomes.add("before" if out == before else "after")
        # A swap before the walk reached d3, and one while it was below d3,
        # were both met, or the test proved nothing.
        self.assertIn("after", outcomes)
        self.assertTrue(outcomes & {"before", "fault"}, outcomes)


class NeverOutsideTheTreeTest(DeepTreeTestCase):
    def test_a_directory_moved_out_while_it_is_read_leads_nowhere_outside(self):
        # Under `ulimit -n 5` only the directory being read keeps its
        # descriptor. It is moved out of the tree while a file in it is
        # read; the walk reads the rest of it as it was listed, and finds
        # its parent again from the top, by names, never through the moved
        # directory's "..", which is outside now: the log of every open the
        # command made shows nothing outside the tree opened, not even to be
        # compared and closed.
        if support.EMULATOR or support.sanitized():
            self.skipTest("the emulator and the sanitizers hold descriptors of their own")
        if shutil.which("strace") is None or shutil.which("prlimit") is None:
            self.skipTest("needs strace and prlimit")
        deepest = self.chain(6)
        gate = os.path.join(deepest, "gate")
        make_sparse(gate, GATE_SIZE, tail=b"gate")
        expected = result_line(tree_digest(self.path("top"))[0].hex())
        log = self.path("opens")
        process = subprocess.Popen(
            ["strace", "-f", "-y", "-qq", "-e", "trace=open,openat,openat2", "-o", log,
             "prlimit", "--nofile=5:5", "--", *support.command(self.path("top"))],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertTrue(wait_until_open_below(self.path("top"), gate))
        os.rename(deepest, self.path("moved"))
        out, err = process.communicate(timeout=600)
        # The directory read went elsewhere, and its parent lost it: both
        # are said to have changed, on standard error only.
        changed = [b"grovesum: %s: directory changed as we read it" % os.fsencode(path)
                   for path in (deepest, os.path.dirname(deepest))]
        self.assertEqual((process.returncode, err.splitlines()), (0, changed))
        self.assertEqual(out, expected)
        with open(log) as f:
            opens = [line for line in f if "open" in line]
        outside = "<%s>" % self.dir
        for line in opens:
            self.assertNotIn('"..', line)
            self.assertFalse(line.rstrip().endswith(outside), line)
        # The log is of the walk: the gate's open is in it.
        self.assertTrue(any(line.rstrip().endswith("<%s>" % gate) for line in opens))


def wait_until_open_below(top, path, timeout=120):
    """Waits until some process holds a descriptor for path; the command
    runs below strace and prlimit, so it is looked for by what it opened."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                for fd in os.listdir("/proc/%s/fd" % pid):
                    if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == path:
                        return True
            except OSError:
                pass
        time.sleep(0.005)
    return False


class FewDescriptorsTest(DeepTreeTestCase):
    def test_a_deep_chain_under_small_limits(self):
        self.chain(300, numbered=False)
        expected = result_line(tree_digest(self.path("top"))[0].hex())
        self.assertStartsTasks(self.path("top"), preexec_fn=limited(64))
        for limit in [5, 8, 64]:
            if limit < 8 and (support.EMULATOR or support.sanitized()):
                continue  # the emulator and the sanitizers hold descriptors of their own
            with self.subTest(limit=limit):
                result = run(self.path("top"), preexec_fn=limited(limit))
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout, expected)

    def test_descriptors_inherited_from_the_shell_are_counted(self):
        self.chain(100, numbered=False)
        expected = result_line(tree_digest(self.path("top"))[0].hex())
        inherited = [os.open(self.dir, os.O_RDONLY) for _ in range(16)]
        self.addCleanup(lambda: [os.close(fd) for fd in inherited])
        result = run(self.path("top"), preexec_fn=limited(64), pass_fds=inherited)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout, expected)

    def test_a_limit_too_small_for_a_directory_and_a_file_is_a_fault(self):
        if support.EMULATOR or support.sanitized():
            self.skipTest("the emulator and the sanitizers hold descriptors of their own")
        self.chain(2)
        # The standard streams and one more: a directory, or a file, not both.
        result = run(self.path("top"), preexec_fn=limited(4))
        self.assertEqual(result.returncode, 20)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, b"grovesum: too many open files\n")


class EveryNumberOfTasksUnderSmallLimitsTest(DeepTreeTestCase):
    """Under each small limit on descriptors, every number of tasks gives
    the digest of the walk alone, with status 0 and nothing on standard
    error: where the limit leaves too few for the tasks, fewer start, or
    none."""

    LIMITS = [5, 8, 12, 20, 50]
    JOBS = ["1", "2", "8", "", "64"]

    def check_under_each_limit(self):
        expected = result_line(tree_digest(self.path("top"))[0].hex())
        for limit in self.LIMITS:
            if limit < 8 and (support.EMULATOR or support.sanitized()):
                continue  # the emulator and the sanitizers hold descriptors of their own
            for jobs in self.JOBS:
                env = dict(os.environ)
                env.pop("GROVESUM_JOBS", None)
                if jobs:
                    env["GROVESUM_JOBS"] = jobs
                with self.subTest(limit=limit, jobs=jobs or "unset"):
                    result = run(self.path("top"), env=env, preexec_fn=limited(limit))
                    self.assertEqual((result.returncode, result.stderr, result.stdout),
                                     (0, b"", expected))

    def test_a_deep_chain_of_many_files_a_level(self):
        # Deep enough that the walk's levels give their descriptors up, with
        # files enough at each level that the tasks start near the top.
        self.chain(120, files=["f%02d" % f for f in range(20)], numbered=False)
        self.check_under_each_limit()

    def test_a_flat_directory(self):
        for f in range(600):
            self.write("top/f%03d" % f, b"%d" % f)
        self.check_under_each_limit()


class TaskTablesTest(DeepTreeTestCase):
    """Each task's own table of descriptors holds only what the task uses,
    not a copy of everything the process held as the task started: a
    shell's descriptors, the walk's held directories."""

    INHERITED = 100
    MOST_A_TASK_HOLDS = 8  # the standard streams, the process, a directory or two, a file

    def test_a_task_holds_only_what_it_uses(self):
        if support.EMULATOR or support.sanitized():
            self.skipTest("the emulator and the sanitizers hold descriptors of their own")
        deepest = self.chain(40, numbered=False)
        for f in range(30):
            self.write(os.path.relpath(os.path.join(deepest, "f%02d" % f), self.dir), b"%d" % f)
        gate = os.path.join(deepest, "gate")
        make_sparse(gate, GATE_SIZE, tail=b"gate")
        inherited = [os.open(self.dir, os.O_RDONLY) for _ in range(self.INHERITED)]
        self.addCleanup(lambda: [os.close(fd) for fd in inherited])
        process = start(self.path("top"), pass_fds=inherited,
                        env=dict(os.environ, GROVESUM_JOBS="8"))
        try:
            self.assertTrue(wait_until_open(process, gate))
            tables = {}
            for thread in os.listdir("/proc/%d/task" % process.pid):
                tables[int(thread)] = len(os.listdir("/proc/%d/task/%s/fd" % (process.pid,
                                                                              thread)))
        finally:
            process.kill()
            process.communicate(timeout=600)
        walk = tables.pop(process.pid)
        self.assertGreater(walk, self.INHERITED)
        self.assertTrue(tables)
        for thread, held in tables.items():
            self.assertLessEqual(held, self.MOST_A_TASK_HOLDS, (thread, tables))


class RefusedCopyTest(support.TreeTestCase):
    """A host that lets the process copy its own descriptors into a task's
    table once, and refuses every copy after it (a seccomp filter, as a
    container may set one): the tasks still read every file, or the run
    fails; never a digest that silently lacks the files the tasks were to
    read."""

    REFUSALS = ["EPERM", "EACCES", "EBADF", "ENOSYS"]

    def test_every_file_is_read_however_the_copies_are_refused(self):
        helper = os.environ.get("GROVESUM_REFUSE_COPIES")
        if not helper or support.EMULATOR:
            self.skipTest("needs the seccomp helper of a native build")
        for d in range(6):
            for f in range(20):
                self.write("top/d%d/e%d/f%02d" % (d, d, f), b"%d/%d" % (d, f))
        top = self.path("top")
        expected = result_line(tree_digest(top)[0].hex())
        for refusal in self.REFUSALS:
            for jobs in (2, 8):
                with self.subTest(refusal=refusal, jobs=jobs):
                    result = subprocess.run(
                        [helper, refusal] + support.command(top), stdin=subprocess.DEVNULL,
                        capture_output=True, timeout=600,
                        env=dict(os.environ, GROVESUM_JOBS=str(jobs)))
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, expected)
                    self.assertEqual(result.stderr, b"")


if __name__ == "__main__":
    support.main()
