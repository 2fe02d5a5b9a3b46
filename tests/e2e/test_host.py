#!/usr/bin/env python3
"""The POSIX port as users meet it: links made while the walk runs, memory and
descriptors that run out, the program's directory without /proc and through
links, the line typed after '?' through pipes, files and a terminal, and
trees of other users read without touching their access times. Standard
output that fails or blocks is test_faults.py's."""

import fcntl
import hashlib
import os
import pty
import re
import resource
import select
import shutil
import struct
import subprocess
import termios
import time

import support
from support import (GATE_SIZE, make_sparse, result_line, run, run_with_output, start, tree_digest,
                     wait_until_open)



def emulated():
    return bool(support.EMULATOR)


def run_in_address_space(top, jobs, limit, words=()):
    """The command on top (after words) with GROVESUM_JOBS set to jobs
    (unset where empty), under a real limit of limit bytes on its address
    space."""
    env = dict(os.environ)
    env.pop("GROVESUM_JOBS", None)
    if jobs:
        env["GROVESUM_JOBS"] = jobs
    return run(*words, top, env=env, preexec_fn=lambda: resource.setrlimit(
        resource.RLIMIT_AS, (limit, limit)))


class LinksMadeDuringTheWalkTest(support.TreeTestCase):
    """Nothing outside the tree is read, whatever becomes a link once the
    directory that holds it was listed."""

    def test_a_directory_still_to_be_scanned_becomes_a_link(self):
        top = self.path("top")
        gate = os.path.join(top, "a-gate")
        make_sparse(gate, GATE_SIZE, tail=b"gate")
        self.write("top/b/x", b"inside b")
        self.write("top/c", b"c")
        self.write("outside/x", b"outside")
        before = result_line(tree_digest(top)[0].hex())
        process = start(top)
        self.assertTrue(wait_until_open(process, gate))
        shutil.rmtree(os.path.join(top, "b"))
        os.symlink(self.path("outside"), os.path.join(top, "b"))
        out, err = process.communicate(timeout=600)
        self.assertEqual(process.returncode, 0, err)
        # b was listed as a directory and is a link now: it adds nothing.
        after = result_line(tree_digest(top)[0].hex())
        if support.WALK_HELD_BY_A_FILE:
            self.assertEqual(out, after)
        else:
            # The walk may have gone past b while the gate was read: b
            # listed and read as it was, or listed with x and x then gone
            # (b adds the empty message's digest), or b a link already.
            gate_digest = support.file_digest(gate)
            c_digest = support.file_digest(os.path.join(top, "c"))
            b_choices = {support.fold([hashlib.sha256(b"inside b").digest()]),
                         support.fold([]), None}
            valid = {result_line(d.hex()) for d in support.digests_of_choices(
                [{gate_digest}, b_choices, {c_digest}])}
            self.assertIn(after, valid)
            self.assertIn(out, valid)

    def test_a_directory_on_the_way_to_a_file_becomes_a_link(self):
        top = self.path("top")
        gate = os.path.join(top, "m", "n", "a-gate")
        make_sparse(gate, GATE_SIZE, tail=b"gate")
        self.write("top/m/n/z", b"inside")
        self.write("outside/n/z", b"outside")
        expected = result_line(tree_digest(top)[0].hex())
        process = start(top)
        self.assertTrue(wait_until_open(process, gate))
        # The walk holds m and n; the path to z now leads outside.
        os.rename(os.path.join(top, "m"), self.path("moved-away"))
        os.symlink(self.path("outside"), os.path.join(top, "m"))
        out, err = process.communicate(timeout=600)
        self.assertEqual(process.returncode, 0, err)
        self.assertEqual(out, expected)


class ResourcesRunningOutTest(support.TreeTestCase):
    def test_memory_runs_out_as_a_fault_never_as_a_smaller_tree(self):
        if emulated() or support.sanitized():
            self.skipTest("the emulator and the sanitizers need address space of their own")
        top = self.path("top")
        self.write("top/a", b"a")
        big = self.path("top", "big")
        os.makedirs(big)
        for i in range(50000):
            fd = os.open(os.path.join(big, "f%06d" % i), os.O_WRONLY | os.O_CREAT)
            os.write(fd, b"%d" % i)
            os.close(fd)
        expected = result_line(tree_digest(top)[0].hex())
        os.makedirs(self.path("empty"))
        outcomes = set()
        # Steps fine enough that every kind of allocation is the one that
        # fails at some step (a lock, the listing and its growth, a node, a
        # digest block), up to the limits where the whole run fits.
        digests = 0
        for limit in range(4 << 20, 256 << 20, 1 << 20):
            if digests == 3:
                break
            def cap(limit=limit):
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

            # Below some limit the loader itself cannot map the program.
            probe = run(self.path("empty"), preexec_fn=cap)
            if probe.returncode == 127:
                continue
            result = run(top, preexec_fn=cap)
            if result.returncode == 0:
                self.assertEqual(result.stdout, expected, limit)
                self.assertEqual(result.stderr, b"", limit)
                outcomes.add("digest")
                digests += 1
            else:
                self.assertEqual(result.returncode, 20, limit)
                self.assertEqual(result.stdout, b"", limit)
                self.assertEqual(result.stderr, b"grovesum: not enough memory available\n", limit)
                outcomes.add("fault")
        self.assertEqual(outcomes, {"digest", "fault"})

    def test_wherever_the_walk_alone_has_memory_enough_so_does_every_number_of_tasks(self):
        # The tasks are optional: what they cannot have, a buffer, a stack,
        # is never a fault, and what the walk needs later it takes back from
        # them. From the least address space in which the walk alone gives
        # the digest upward, so does every number of tasks, at every limit.
        if emulated() or support.sanitized():
            self.skipTest("the emulator and the sanitizers need address space of their own")
        if support.JOBS != 1:
            self.skipTest("sets the number of tasks of each run itself")
        top = self.path("top")
        for d in range(8):
            for f in range(60):
                self.write("top/d%d/f%02d" % (d, f), b"%d %d" % (d, f))
        for name in ("big1", "big2", "big3"):
            self.write("top/" + name, os.urandom(5 << 20))
        expected = result_line(tree_digest(top)[0].hex())

        step = 1 << 20
        threshold = None
        for limit in range(4 << 20, 128 << 20, step):
            result = run_in_address_space(top, "1", limit)
            if result.returncode == 0:
                self.assertEqual((result.stdout, result.stderr), (expected, b""), limit)
                threshold = limit
                break
        self.assertIsNotNone(threshold)
        limits = [threshold + i * step for i in range(8)]
        limits += range(limits[-1] + 3 * step, threshold + (96 << 20), 3 * step)
        for jobs in ["1", "2", "8", "", "64"]:
            for limit in limits:
                result = run_in_address_space(top, jobs, limit)
                self.assertEqual((result.returncode, result.stderr), (0, b""),
                                 (jobs or "unset", limit >> 20))
                self.assertEqual(result.stdout, expected, (jobs or "unset", limit >> 20))

    def test_a_tree_deeper_than_the_descriptors_the_process_may_open(self):
        # 100 levels, and at most 40 descriptors: the deeper levels are
        # reached again from the deepest one held.
        path = self.path("deep")
        for level in range(100):
            path = os.path.join(path, "d")
            self.write(os.path.relpath(os.path.join(path, "f"), self.dir), b"%d" % level)
        self.write("deep/first", b"first")
        expected = result_line(tree_digest(self.path("deep"))[0].hex())

        def cap():
            resource.setrlimit(resource.RLIMIT_NOFILE, (40, 40))

        result = run(self.path("deep"), preexec_fn=cap)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, expected)


class AddressSpaceInFineStepsTest(support.TreeTestCase):
    """Around the least address space in which the walk alone gives the
    digest, in steps finer than any block the run takes: at every limit at
    which GROVESUM_JOBS=1 gives it, every number of tasks gives it too. The
    tree starts the tasks at a large file, whose buffer the walk needs as
    soon as the tasks give theirs back."""

    STEP = 64 << 10

    def setUp(self):
        super().setUp()
        if emulated() or support.sanitized():
            self.skipTest("the emulator and the sanitizers need address space of their own")
        if support.JOBS != 1:
            self.skipTest("sets the number of tasks of each run itself")

    def check_every_number_of_tasks(self, top, words, expected, shown=lambda out: out):
        """From the least address space in which the walk alone writes
        expected (what shown makes of the output), in steps of STEP: at every
        limit at which it does, every number of tasks does too."""

        def given(result, what):
            if result.returncode == 127:
                return False  # the loader itself could not map the program
            if result.returncode != 0:
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (20, b"", b"grovesum: not enough memory available\n"), what)
                return False
            self.assertEqual((shown(result.stdout), result.stderr), (expected, b""), what)
            return True

        # The walk alone, found here rather than written down: the least
        # whole mebibyte in which it writes what it should.
        first = None
        for limit in range(4 << 20, 256 << 20, 1 << 20):
            if given(run_in_address_space(top, "1", limit, words), ("1", limit >> 10)):
                first = limit
                break
        self.assertIsNotNone(first)
        alone = 0
        for limit in range(first - (1 << 20), first + (2 << 20), self.STEP):
            if not given(run_in_address_space(top, "1", limit, words), ("1", limit >> 10)):
                continue
            alone += 1
            for jobs in ["2", "8", "", "64"]:
                what = (jobs or "unset", limit >> 10)
                self.assertTrue(given(run_in_address_space(top, jobs, limit, words), what), what)
        self.assertGreater(alone, 16)

    def test_every_number_of_tasks_gives_the_digest_wherever_the_walk_alone_does(self):
        for f in range(10):
            self.write("top/small/f%d" % f, b"%d" % f)
        for name in ("big1", "big2", "small/big3"):
            self.write("top/" + name, os.urandom(3 << 19))
        top = self.path("top")
        self.check_every_number_of_tasks(top, (), result_line(tree_digest(top)[0].hex()))

    def test_a_tree_of_hard_links_gives_its_digest_with_every_number_of_tasks_likewise(self):
        # Names of one file are read once, for the first: where memory runs
        # short and the last task is retired, what a task left for the
        # walk's reading is read, still within what the walk alone needs.
        for f in range(10):
            self.write("top/small/f%d" % f, b"%d" % f)
        for name in ("big1", "big2", "small/big3"):
            self.write("top/" + name, os.urandom(3 << 19))
        os.makedirs(self.path("top", "again"))
        for name in ("big1", "big2", "small/f3"):
            os.link(self.path("top", name), self.path("top", "again", name.replace("/", "-")))
        top = self.path("top")
        self.check_every_number_of_tasks(top, (), result_line(tree_digest(top)[0].hex()))

    def test_since_gives_its_listing_with_every_number_of_tasks_wherever_the_walk_alone_does(self):
        # With an earlier listing the walk hands its files over in chains:
        # where memory runs short and the last task is retired, what it
        # gathered is still done, and the walk, alone then, reads nothing
        # while the tasks' memory is held.
        for d in range(6):
            for f in range(40):
                self.write("top/d%d/f%02d" % (d, f), b"%d %d" % (d, f))
        for name in ("big1", "d2/big2", "d4/big3"):
            self.write("top/" + name, os.urandom(3 << 19))
        top = self.path("top")
        time.sleep(0.3)  # the files well before the listing's walk
        old = self.path("old.list")
        with open(old, "wb") as f:
            f.write(run("--list", top).stdout)
        for name in ("d1/f03", "d3/f17", "d5/f39", "d2/big2"):
            self.write("top/" + name, b"changed since")
        full = run("--list", top)
        self.assertEqual(full.returncode, 0, full.stderr)

        def without_began(listing):
            return re.sub(rb"(?m)^#began .*\n", b"", listing)

        self.check_every_number_of_tasks(top, ("--list", "--since", old),
                                         without_began(full.stdout), without_began)


class ProgramDirectoryTest(support.TreeTestCase):
    """Without /proc the program's directory is still the one that holds the
    executable the shell started, every link on the way to it resolved;
    where it cannot be told, PROGDIR: names nothing."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or shutil.which("unshare") is None or emulated() or support.sanitized():
            self.skipTest("needs root and unshare to hide /proc, and neither an emulator nor "
                          "the sanitizers, which need /proc themselves")
        self.bin = self.path("bin")
        os.makedirs(self.bin)
        shutil.copy(support.BINARY, os.path.join(self.bin, "grovesum"))
        self.write("bin/data", b"beside the program")
        # A directory of links to it, which holds something of its own, so
        # that naming it instead would print a digest too.
        os.makedirs(self.path("other"))
        os.symlink("../bin/grovesum", self.path("other", "gl"))
        os.symlink("gl", self.path("other", "gl2"))
        self.write("other/decoy", b"not the program's directory")

    def without_proc(self, search_path, name="grovesum", program=None):
        # Started as a shell starts a command: by the name it was given,
        # found along PATH when it has no '/', in the test's directory.
        script = 'mount -t tmpfs none /proc && cd "$1" && PATH="$2" exec -a "$3" "$4"'
        return subprocess.run(["unshare", "--mount", "--fork", "bash", "-c", script, "-",
                               self.dir, search_path, name,
                               program or os.path.join(self.bin, "grovesum")],
                              capture_output=True, timeout=60, stdin=subprocess.DEVNULL)

    def test_found_along_path(self):
        result = self.without_proc("/nonexistent:" + self.bin)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, result_line(tree_digest(self.bin)[0].hex()))

    def test_started_through_a_link(self):
        expected = result_line(tree_digest(self.bin)[0].hex())
        self.assertNotEqual(expected, result_line(tree_digest(self.path("other"))[0].hex()))
        other = self.path("other")
        for what, search_path, name, program in [
                ("by its path", "/nonexistent", "other/gl", "other/gl"),
                ("by a path through two links", "/nonexistent", "./other/gl2", "other/gl2"),
                ("found along PATH", "/nonexistent:" + other, "gl", os.path.join(other, "gl")),
                ("found along PATH, two links", other, "gl2", os.path.join(other, "gl2"))]:
            result = self.without_proc(search_path, name, program)
            self.assertEqual((result.returncode, result.stderr), (0, b""), what)
            self.assertEqual(result.stdout, expected, what)

    def test_not_found(self):
        result = self.without_proc("/nonexistent")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"No files found in path PROGDIR:\n")


PROMPT = b"PATH,V=VERBOSE/S: "
INPUT_ENDED = b"grovesum: input ended before the argument line\n"
OUTPUT_FAILED = b"grovesum: output could not be written\n"


class QuestionMarkLineTest(support.TreeTestCase):
    """The line after '?' through pipes and files: what it may hold, that
    nothing after its line feed is taken, that a missing line is a fault, and
    that output which fails at the prompt is the answer."""

    def ask(self, line):
        return subprocess.run(support.command("?"), input=line, capture_output=True, timeout=60)

    def test_the_line_typed_after_the_question_mark(self):
        self.write("q/a", b"a")
        digest = result_line(tree_digest(self.path("q"))[0].hex())
        longest = "/" + "p" * 1022
        cases = [
            (os.fsencode(self.path("q")) + b"\r\n", 0, b"PATH,V=VERBOSE/S: " + digest, b""),
            (longest.encode() + b"\n", 0,
             b"PATH,V=VERBOSE/S: No files found in path " + longest.encode() + b"\n", b""),
            (longest.encode() + b"p\n", 20, b"PATH,V=VERBOSE/S: ",
             b"grovesum: path or argument line too long\n"),
            (b"q\0r\n", 20, b"PATH,V=VERBOSE/S: ",
             b"grovesum: argument line holds a NUL character\n"),
            (b"", 20, PROMPT, INPUT_ENDED),
        ]
        for line, code, out, err in cases:
            result = self.ask(line)
            self.assertEqual(result.returncode, code, line[:40])
            self.assertEqual(result.stdout, out, line[:40])
            self.assertEqual(result.stderr, err, line[:40])

    def test_nothing_after_the_line_feed_is_taken(self):
        self.write("q/a", b"a")
        digest = result_line(tree_digest(self.path("q"))[0].hex())
        line = os.fsencode(self.path("q")) + b"\n"
        rest = b"the next program's input\n" * 200
        # From a pipe: what follows is still in it.
        reader, writer = os.pipe()
        os.write(writer, line + rest)
        os.close(writer)
        try:
            result = subprocess.run(support.command("?"), stdin=reader, capture_output=True,
                                    timeout=60)
            left = os.read(reader, len(rest) + 1)
        finally:
            os.close(reader)
        self.assertEqual((result.returncode, result.stdout), (0, PROMPT + digest))
        self.assertEqual(left, rest)
        # From a file: its offset stands right after the line feed.
        with open(self.write("input", line + rest), "rb") as source:
            result = subprocess.run(support.command("?"), stdin=source, capture_output=True,
                                    timeout=60)
            self.assertEqual((result.returncode, result.stdout), (0, PROMPT + digest))
            self.assertEqual(os.lseek(source.fileno(), 0, os.SEEK_CUR), len(line))

    def test_an_input_that_ends_before_the_line_is_a_fault(self):
        self.write("q/a", b"a")
        reader, writer = os.pipe()
        os.close(writer)
        try:
            for what, stdin, before in [("/dev/null", subprocess.DEVNULL, None),
                                        ("an empty pipe", reader, None),
                                        ("a closed descriptor", None, lambda: os.close(0))]:
                result = subprocess.run(support.command("?"), stdin=stdin, preexec_fn=before,
                                        capture_output=True, timeout=60, cwd=self.path("q"))
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (20, PROMPT, INPUT_ENDED), what)
        finally:
            os.close(reader)

    def test_output_that_fails_at_the_prompt_is_the_answer(self):
        # The prompt cannot be written: that is the fault, whatever the line
        # would have asked, and the line stays unread.
        self.write("q/a", b"a")
        for line in [self.path("q"), self.path("q") + " V", self.path("missing")]:
            for where in ["full", "closed pipe", "closed"]:
                with open(self.write("input", os.fsencode(line) + b"\n"), "rb") as source:
                    result = run_with_output(support.command("?"), where, stdin=source)
                    offset = os.lseek(source.fileno(), 0, os.SEEK_CUR)
                self.assertEqual((result.returncode, result.stderr), (20, OUTPUT_FAILED),
                                 (line, where))
                self.assertEqual(offset, 0, (line, where))

    def test_a_jobs_setting_that_cannot_be_taken_is_refused_before_the_prompt(self):
        self.write("q/a", b"a")
        with open(self.write("input", os.fsencode(self.path("q")) + b"\n"), "rb") as source:
            result = subprocess.run(support.command("?"), stdin=source, capture_output=True,
                                    timeout=60, env=dict(os.environ, GROVESUM_JOBS="0"))
            offset = os.lseek(source.fileno(), 0, os.SEEK_CUR)
        self.assertEqual((result.returncode, result.stdout, result.stderr, offset),
                         (20, b"", b"grovesum: GROVESUM_JOBS must be a whole number from 1 to 64\n",
                          0))


# What blanks a row of the tests' 100-column terminal.
BLANK_ROW = b"\r" + b" " * 99 + b"\r"


class PromptOnATerminalTest(support.TreeTestCase):
    """The '?' prompt on a real terminal (a pty that is the command's
    controlling terminal, so Ctrl-C and Ctrl-D work as typed)."""

    def start(self, *args):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))

        def take_the_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        process = subprocess.Popen(support.command(*args), stdin=slave, stdout=slave,
                                   stderr=slave, cwd=self.dir, start_new_session=True,
                                   preexec_fn=take_the_terminal)
        os.close(slave)
        self.addCleanup(os.close, master)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process, master

    def read_until(self, master, process, done, timeout=60):
        """What the terminal shows until done(shown) holds, or, once the
        command has ended, all that it wrote, read to the end whatever the
        command's exit outran; None when done never holds."""
        shown = b""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if process.poll() is not None:
                shown += support.drain_terminal(master)
                return shown if done(shown) else None
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                try:
                    shown += os.read(master, 4096)
                except OSError:  # the command has closed its side; it is ending
                    continue
                # Once the command has ended, what it wrote is read to the
                # end above before anything is judged.
                if process.poll() is None and done(shown):
                    return shown
        return None

    def type_at_the_prompt(self, text, key=b""):
        """Types text at the prompt, and once the terminal has echoed it,
        key; what the terminal shows after the prompt, and the status."""
        self.write("q/a", b"a")
        process, master = self.start("?")
        self.assertIsNotNone(self.read_until(master, process, lambda s: s.endswith(PROMPT)))
        echoed = b""
        if text:
            # An interrupt flushes what the terminal has not yet shown.
            os.write(master, text)
            echoed = self.read_until(master, process, lambda s: len(s) >= len(text))
            self.assertEqual(echoed, text)
        os.write(master, key)
        shown = self.read_until(master, process, lambda s: process.poll() is not None)
        self.assertIsNotNone(shown, "the command did not end: %r" % (text + key))
        return process.wait(timeout=60), echoed + shown

    def test_ctrl_c_ends_the_command_at_once(self):
        # No Enter follows: the command ends of itself, without the line.
        code, shown = self.type_at_the_prompt(b"q/a-partial", b"\x03")
        self.assertEqual(code, 0)
        # The terminal echoes what was typed and ^C; the line that follows
        # starts a row of its own, as the typed line feed would have, and is
        # written on it once it is blanked, as on every terminal.
        self.assertEqual(shown, b"q/a-partial^C\r\n" + BLANK_ROW + b"Aborted" + b" " * 69 +
                         b"\r\r\n")

    def test_ctrl_d_before_any_character_is_a_fault(self):
        code, shown = self.type_at_the_prompt(b"", b"\x04")
        self.assertEqual(code, 20)
        self.assertEqual(shown, b"\r\n" + INPUT_ENDED.replace(b"\n", b"\r\n"))

    def test_a_typed_line_is_run(self):
        code, shown = self.type_at_the_prompt(b"", b"q V\r")
        digest = tree_digest(self.path("q"))[0].hex().encode()
        self.assertEqual(code, 0)
        self.assertTrue(shown.startswith(b"q V\r\n\rHashing q"), shown)
        self.assertTrue(shown.endswith(BLANK_ROW + digest + b" " * 12 + b"\r\r\n"), shown)


class OtherUsersTreeTest(support.TreeTestCase):
    """A read-only tree of another user: its owner, root, and a third user all
    read it, and the first two leave its access times as they were."""

    OWNER = 65534
    THIRD = 65533

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run as other users")
        os.chmod(self.dir, 0o755)
        self.binary = shutil.copy(support.BINARY, self.path("grovesum"))
        os.chmod(self.binary, 0o755)
        self.write("tree/a", b"a")
        self.write("tree/sub/b", b"b" * 10000)
        self.tree = self.path("tree")
        # The tasks open a and b, and must leave their access times alone too.
        support.add_task_starters(self.tree)
        self.files = [self.path("tree", "a"), self.path("tree", "sub", "b")]
        for root, dirs, files in os.walk(self.tree):
            for name in dirs + files:
                os.chown(os.path.join(root, name), self.OWNER, self.OWNER)
        os.chown(self.tree, self.OWNER, self.OWNER)
        self.expected = result_line(tree_digest(self.tree)[0].hex())
        for root, dirs, files in os.walk(self.tree):
            for name in files:
                os.chmod(os.path.join(root, name), 0o444)
            for name in dirs:
                os.chmod(os.path.join(root, name), 0o555)
        os.chmod(self.tree, 0o555)

    def make_stale(self):
        """Access times older than the files' content: a plain read updates them."""
        for path in self.files:
            st = os.stat(path)
            os.utime(path, ns=(st.st_mtime_ns - 2 * 86400 * 10**9, st.st_mtime_ns))
        return [os.stat(path).st_atime_ns for path in self.files]

    def run_as(self, uid):
        prefix = [] if uid == 0 else ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid,
                                      "--clear-groups"]
        return subprocess.run(prefix + support.command(self.tree, binary=self.binary),
                              capture_output=True, timeout=600, stdin=subprocess.DEVNULL)

    def test_every_user_reads_it_and_owner_and_root_leave_access_times_alone(self):
        self.assertStartsTasks(self.tree)
        # Whether this file system keeps access times at all.
        stale = self.make_stale()
        with open(self.files[0], "rb") as f:
            f.read()
        keeps_times = os.stat(self.files[0]).st_atime_ns != stale[0]
        for uid in [0, self.OWNER, self.THIRD]:
            stale = self.make_stale()
            result = self.run_as(uid)
            self.assertEqual(result.returncode, 0, (uid, result.stderr))
            self.assertEqual(result.stdout, self.expected, uid)
            if keeps_times and uid != self.THIRD:
                self.assertEqual([os.stat(p).st_atime_ns for p in self.files], stale, uid)


if __name__ == "__main__":
    support.main()
