#!/usr/bin/env python3
"""Faults as users meet them: trees that change while the walk runs, entries
the user may not read, a very large directory, breaks at random moments, and
standard output: a closed pipe and a full device (reported under the
command's own name, whatever the executable is called), a pipe that nobody
reads and a stopped terminal when the break comes, a file and a terminal."""

import ctypes
import fcntl
import hashlib
import os
import random
import select
import shutil
import signal
import stat
import struct
import subprocess
import tempfile
import termios
import time
import unittest

import support
from support import GATE_SIZE, make_sparse, result_line, run, tree_digest, wait_until_open




# What a pipe of 64 KiB holds of 85-byte lines once its writer is about to
# block: its pages hold whole writes, and less than a page is left.
PIPE_FULL = 65536 - 4096


def pipe_holds(reader):
    """The bytes written to a pipe and not read yet."""
    return struct.unpack("i", fcntl.ioctl(reader.fileno(), termios.FIONREAD, b"\0" * 4))[0]


class ChangesDuringTheWalkTest(support.TreeTestCase):
    def test_entries_changed_after_listing_are_read_as_they_are_or_left_out(self):
        # Everything below is listed when the walk enters the directory; the
        # entries after the gate file are changed while the gate is hashed.
        top = self.path("top")
        gate = os.path.join(top, "a-gate")
        make_sparse(gate, GATE_SIZE, tail=b"gate")
        self.write("top/b-keep", b"kept")
        self.write("top/m-vanish", b"goes away")
        self.write("top/m-shrink", b"long content that becomes short")
        self.write("top/m-grow", b"short")
        self.write("top/m-dir-to-file/inner", b"inner")
        self.write("top/m-file-to-dir", b"plain")
        self.write("top/m-file-to-fifo", b"becomes a fifo")
        self.write("top/m-file-to-link", b"becomes a link")
        self.write("top/m-file-to-device", b"becomes a device")
        before = dict(support.contributions(top))
        process = support.start(top)
        self.assertTrue(wait_until_open(process, gate))

        os.unlink(os.path.join(top, "m-vanish"))
        self.write("top/m-shrink", b"short")
        self.write("top/m-grow", b"long content that has grown")
        shutil.rmtree(os.path.join(top, "m-dir-to-file"))
        self.write("top/m-dir-to-file", b"was a directory")
        os.unlink(os.path.join(top, "m-file-to-dir"))
        self.write("top/m-file-to-dir/child", b"was a file")
        os.unlink(os.path.join(top, "m-file-to-fifo"))
        os.mkfifo(os.path.join(top, "m-file-to-fifo"))
        os.unlink(os.path.join(top, "m-file-to-link"))
        os.symlink("b-keep", os.path.join(top, "m-file-to-link"))
        os.unlink(os.path.join(top, "m-file-to-device"))
        try:
            os.mknod(os.path.join(top, "m-file-to-device"), stat.S_IFCHR | 0o666,
                     os.makedev(1, 5))  # /dev/zero: never ends
        except OSError:
            os.symlink("/dev/zero", os.path.join(top, "m-file-to-device"))

        out, err = process.communicate(timeout=600)
        self.assertEqual(process.returncode, 0, err)
        # What was listed as a directory and is now a file has no entries;
        # what was listed as a file and is now a directory has no content.
        # Neither adds anything; everything else counts as it is now.
        now = support.contributions(top, exclude={os.path.join(top, "m-dir-to-file"),
                                                  os.path.join(top, "m-file-to-dir")})
        if support.WALK_HELD_BY_A_FILE:
            self.assertEqual(out, result_line(support.fold(d for _, d in now).hex()))
        else:
            # Each entry is read as it was or as it is, or adds nothing;
            # never anything else. A file rewritten in place after its size
            # was examined gives the new content cut to that size.
            now = dict(now)
            names = sorted(set(before) | set(now), key=os.fsencode)
            choices = [{now[name]} if name < "m" else {before.get(name), now.get(name), None}
                       for name in names]
            grown = names.index("m-grow")
            choices[grown].add(hashlib.sha256(b"long content that has grown"[:len(b"short")])
                               .digest())
            # A directory listed while its one file was being removed holds
            # a file that adds nothing: the digest of nothing.
            choices[names.index("m-dir-to-file")].add(hashlib.sha256(b"").digest())
            self.assertIn(out, {result_line(d.hex()) for d in support.digests_of_choices(choices)})


class PutBackWhileReadTest(support.TreeTestCase):
    """A file rewritten in place while it is read, whose size is the same and
    whose modification time is put back (touch -r, utimensat): only its
    change time tells, which no one can set back. It adds what it held when
    it was reached, or nothing; never bytes of two moments."""

    def test_a_file_rewritten_with_its_dates_put_back_adds_nothing_torn(self):
        top = self.path("top")
        # With tasks, they run before the gate: it is opened once, by the
        # task that reads it. A gate that started them would be opened by the
        # walk first and again by a task, which may reach it only after the
        # rewrite and rightly read it whole as it is then.
        support.add_task_starters(top)
        self.write("top/a", b"kept")
        gate = os.path.join(top, "gate")
        make_sparse(gate, GATE_SIZE, tail=b"old tail")
        # Its change time a clock step and more behind, so that the change
        # to come has another one wherever the host dates by its clock's step.
        changed = os.stat(gate).st_ctime_ns
        while time.time_ns() < changed + 50_000_000:
            time.sleep(0.01)
        kept = support.contributions(top)
        left_out = support.fold(d for name, d in kept if name != "gate")
        whole = support.fold(d for _, d in kept)
        before = os.stat(gate)
        process = support.start(top)
        self.assertTrue(wait_until_open(process, gate))
        # The tail, which the reading reaches last, is rewritten at once;
        # then the dates go back to what they were.
        with open(gate, "r+b") as f:
            f.seek(GATE_SIZE - len(b"new tail"))
            f.write(b"new tail")
        os.utime(gate, ns=(before.st_atime_ns, before.st_mtime_ns))
        out, err = process.communicate(timeout=600)
        self.assertEqual(process.returncode, 0, err)
        # Left out, and said so; or, where the whole file was read before the
        # rewrite began, as it was.
        said = b"grovesum: %s: file changed as we read it\n" % os.fsencode(gate)
        self.assertIn((out, err), {(result_line(left_out.hex()), said),
                                   (result_line(whole.hex()), b"")})


class Inotify:
    """The kernel's notes of what happens to one directory (inotify): here,
    that a descriptor on it was closed after it was read."""

    CLOSE_NOWRITE = 0x10

    def __init__(self, path):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if self.libc.inotify_add_watch(self.fd, os.fsencode(path), self.CLOSE_NOWRITE) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")

    def wait_for_close(self, timeout):
        """True once a descriptor on the directory was closed; False when
        none was in timeout seconds."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        os.read(self.fd, 4096)
        return True

    def close(self):
        os.close(self.fd)


class RemadeDirectoryTest(support.TreeTestCase):
    """A directory that a task listed ahead of the walk is emptied and
    removed, and another one is made aside, which takes the freed inode
    number at once (as ext4 and tmpfs give it), is filled with other files
    and renamed into its place before the walk gets there: the walk reads
    the directory that is there, never the listing of the one that was."""

    def remade_while_the_walk_waits(self, jobs):
        top = self.path("top")
        # More progress lines than the pipe holds come before s1, so the
        # walk is held in a write while a task lists s1 ahead of it; the
        # first file is larger than any the walk reads itself, so the tasks
        # start there, long before the walk is held.
        self.write("top/a000", os.urandom(2 << 20))
        for i in range(1, 200):
            self.write("top/a%03d" % i, b"%d" % i)
        self.write("top/s1/x", b"old x")
        self.write("top/s1/y", b"old y")
        s1 = os.path.join(top, "s1")
        watch = Inotify(s1)
        self.addCleanup(watch.close)
        reader, writer = os.pipe()
        fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 4096)
        process = support.start(top, "VERBOSE", stdout=writer,
                                env=dict(os.environ, GROVESUM_JOBS=str(jobs)))
        os.close(writer)
        try:
            self.assertTrue(watch.wait_for_close(120), "no task listed s1 ahead of the walk")
            self.assertIsNone(process.poll())
            old = os.stat(s1).st_ino
            os.unlink(os.path.join(s1, "x"))
            os.unlink(os.path.join(s1, "y"))
            os.rmdir(s1)
            aside = os.path.join(top, "aside")
            os.mkdir(aside)
            reused = os.stat(aside).st_ino == old
            for name in ("x", "y", "z"):
                self.write("top/aside/" + name, b"new " + name.encode())
            os.rename(aside, s1)
            with os.fdopen(reader, "rb") as output:
                reader = None
                out = output.read()
        finally:
            if reader is not None:
                os.close(reader)
            err = process.communicate(timeout=600)[1]
        if not reused:
            self.skipTest("this file system gave the new directory another inode number")
        self.assertEqual(process.returncode, 0, err)
        self.assertTrue(out.endswith(result_line(tree_digest(top)[0].hex())), out[-200:])

    def test_the_walk_reads_the_new_directory_at_two_jobs(self):
        self.remade_while_the_walk_waits(2)

    def test_the_walk_reads_the_new_directory_at_eight_jobs(self):
        self.remade_while_the_walk_waits(8)


class UnreadableEntriesTest(support.TreeTestCase):
    """Run as an unprivileged user (the tests run as root in CI, who may read
    everything), and compared with the reference run as the same user. That
    user is given only what lies in the test's own directory, copies of the
    program and of the reference included: the checkout may lie where only
    its owner can enter."""

    NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    SYSTEM_PYTHON = "/usr/bin/python3"  # one that the unprivileged user may run

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run as an unprivileged user")
        if not os.access(self.SYSTEM_PYTHON, os.X_OK):
            self.skipTest("needs %s for the reference run as that user" % self.SYSTEM_PYTHON)
        os.chmod(self.dir, 0o755)

    def as_nobody(self, args):
        return subprocess.run(self.NOBODY + args, capture_output=True, timeout=600,
                              stdin=subprocess.DEVNULL)

    def test_unreadable_files_and_directories_add_nothing(self):
        # The tasks meet what cannot be read, and give back why.
        support.add_task_starters(self.path("top"))
        self.write("top/readable", b"readable")
        os.chmod(self.write("top/no-read-file", b"secret"), 0o000)
        self.write("top/no-read-dir/inside", b"hidden")
        os.chmod(self.path("top", "no-read-dir"), 0o000)
        self.write("top/no-search-dir/listed", b"listed but not readable")
        os.chmod(self.path("top", "no-search-dir"), 0o644)
        binary = shutil.copy(support.BINARY, self.path("grovesum"))
        os.chmod(binary, 0o755)
        self.assertStartsTasks(self.path("top"))

        result = self.as_nobody(support.command(self.path("top"), binary=binary))
        self.assertEqual(result.returncode, 0, result.stderr)
        os.chmod(shutil.copy(support.__file__, self.path("support.py")), 0o644)
        reference = self.as_nobody([
            self.SYSTEM_PYTHON, "-B", "-c",
            "import sys; sys.path.insert(0, %r); import support; "
            "print(support.tree_digest(%r)[0].hex())" % (self.dir, self.path("top"))])
        self.assertEqual(reference.returncode, 0, reference.stderr)
        expected = reference.stdout.strip().decode()
        self.assertEqual(result.stdout, result_line(expected))
        # The directory that lists but cannot be searched still counts its
        # entry: it adds the digest of the empty message.
        inner = hashlib.sha256(b"").digest()
        readable = hashlib.sha256(b"readable").digest()
        self.assertEqual(expected, hashlib.sha256(inner + readable).hexdigest())
        # Each entry left out is named on standard error with its reason, as
        # sha256sum and find name it; the files' lines come as the tasks give
        # them back, so in any order.
        top = self.path("top").encode()
        self.assertEqual(sorted(result.stderr.splitlines()), [
            b"grovesum: %s/%s: Permission denied" % (top, name)
            for name in (b"no-read-dir", b"no-read-file", b"no-search-dir/listed")])


class LargeDirectoryTest(unittest.TestCase):
    COUNT = 1000000

    @classmethod
    def setUpClass(cls):
        if support.EMULATOR:
            return
        # Made once per machine and kept: a million files take a while to
        # create, and every build's tests can read the same ones.
        cls.top = os.path.join(tempfile.gettempdir(), "grovesum-e2e-million")
        with open(cls.top + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not os.path.exists(os.path.join(cls.top, ".complete")):
                shutil.rmtree(cls.top, ignore_errors=True)
                os.makedirs(cls.top)
                for i in range(cls.COUNT):
                    fd = os.open(os.path.join(cls.top, "e%07d" % i), os.O_WRONLY | os.O_CREAT)
                    if i % 1000 == 0:
                        os.write(fd, b"%d" % i)
                    os.close(fd)
                open(os.path.join(cls.top, ".complete"), "w").close()

    def test_a_million_entries(self):
        if support.EMULATOR:
            # Ten minutes of an emulated processor for what the host's run
            # shows: the byte order is proven on every smaller tree.
            self.skipTest("too slow under the emulator")
        result = run(self.top)
        self.assertEqual(result.returncode, 0, result.stderr)
        digest, count = tree_digest(self.top)
        self.assertEqual(count, self.COUNT + 1)  # with the marker
        self.assertEqual(result.stdout, result_line(digest.hex()))


class BreakAtRandomMomentsTest(support.TreeTestCase):
    def test_each_break_ends_with_one_line_and_return_code_zero(self):
        for d in range(20):
            for f in range(50):
                self.write("top/d%02d/f%02d" % (d, f), os.urandom(1 + (d * f) % 3000))
        make_sparse(self.path("top", "d10", "big"), 200 << 20, tail=b"big")
        top = self.path("top")
        digest, _ = tree_digest(top)
        expected_digest = result_line(digest.hex())
        # How long a walk takes once it has begun, on this build and host.
        process = support.start(top)
        self.assertTrue(wait_until_open(process, top, below=True) or process.poll() is not None)
        started = time.time()
        self.assertEqual(process.communicate(timeout=600)[0], expected_digest)
        whole_run = time.time() - started
        rng = random.Random(1)
        outcomes = set()
        for _ in range(12):
            process = support.start(top)
            # Only once the walk has begun: before that the handler may not
            # be installed yet.
            self.assertTrue(wait_until_open(process, top, below=True) or
                            process.poll() is not None)
            time.sleep(rng.uniform(0, whole_run * 1.2))
            if process.poll() is None:
                process.send_signal(signal.SIGINT)
            out, err = process.communicate(timeout=600)
            self.assertEqual(process.returncode, 0, err)
            self.assertIn(out, [result_line("Aborted"), expected_digest])
            outcomes.add(out)
        self.assertIn(result_line("Aborted"), outcomes)


class OutputTest(support.TreeTestCase):
    """Standard output as it fails, blocks or is taken: a closed pipe, a full
    device, a pipe that nobody reads, a stopped terminal, a file, a
    terminal's screen."""

    def setUp(self):
        super().setUp()
        # An output that fails once the tasks run must stop them too.
        support.add_task_starters(self.path("top"))
        self.write("top/a", b"a")
        self.expected = result_line(tree_digest(self.path("top"))[0].hex())

    def many_lines(self):
        """A tree of more progress lines than a pipe holds."""
        for d in range(10):
            for f in range(100):
                self.write("many/d%d/f%02d" % (d, f), b"%d" % f)
        return self.path("many")

    def test_closed_pipe_is_a_failure(self):
        for args in [[self.path("top")], [self.path("top"), "VERBOSE"]]:
            reader, writer = os.pipe()
            os.close(reader)
            result = subprocess.run(support.command(*args), stdout=writer, stderr=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL, timeout=600)
            os.close(writer)
            self.assertEqual(result.returncode, 20, args)
            self.assertEqual(result.stderr, b"grovesum: output could not be written\n")

    def test_full_device_is_a_failure(self):
        with open("/dev/full", "wb") as full:
            result = subprocess.run(support.command(self.path("top")), stdout=full,
                                    stderr=subprocess.PIPE, timeout=600)
        self.assertEqual(result.returncode, 20)

    def test_a_failed_output_is_reported_under_the_command_name(self):
        renamed = shutil.copy(support.BINARY, self.path("gs"))
        top = self.many_lines()
        for args in [[top], [top, "V"]]:
            with open("/dev/full", "wb") as full:
                result = subprocess.run(support.command(*args, binary=renamed), stdout=full,
                                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                        timeout=600)
            self.assertEqual(result.returncode, 20, args)
            self.assertEqual(result.stderr, b"grovesum: output could not be written\n", args)

    def test_a_break_while_the_output_is_blocked_ends_with_whole_lines_and_aborted(self):
        process = support.start(self.many_lines(), "V")
        # The pipe fills and nobody reads it: the walk is held in a write,
        # however slow the machine is to get it there.
        deadline = time.time() + 600
        while pipe_holds(process.stdout) < PIPE_FULL and time.time() < deadline:
            time.sleep(0.01)
        self.assertIsNone(process.poll())
        process.send_signal(signal.SIGINT)
        time.sleep(0.5)
        out, err = process.communicate(timeout=600)
        self.assertEqual(process.returncode, 0, err)
        self.assertEqual(err, b"")
        self.assertTrue(out.endswith(result_line("Aborted")), out[-200:])
        lines = out[:-78]
        self.assertGreater(len(lines), 0)
        self.assertEqual(len(lines) % 85, 0)
        for i in range(0, len(lines), 85):
            line = lines[i:i + 85]
            self.assertTrue(line.startswith(b"Hashing ") and line.endswith(b"\r"), line)

    def test_a_break_while_the_terminal_is_stopped(self):
        if shutil.which("tmux") is None:
            self.skipTest("needs tmux for a terminal")
        # The gate holds the walk until the terminal is stopped; the lines
        # after it then block.
        top = self.many_lines()
        make_sparse(os.path.join(top, "a-gate"), GATE_SIZE)
        session = "grovesum-stopped-%d" % os.getpid()
        # The screen is the walk's: with the gate it holds still to be read.
        words = "GROVESUM_JOBS=1 " + " ".join("'%s'" % w for w in support.command(top, "V"))
        subprocess.run(["tmux", "new-session", "-d", "-s", session, "-x", "100", "-y", "10",
                        "stty ixon; " + words + "; echo rc=$?; sleep 600"], check=True)
        self.addCleanup(subprocess.run, ["tmux", "kill-session", "-t", session])

        def keys(*k):
            subprocess.run(["tmux", "send-keys", "-t", session, *k], check=True)

        def screen():
            return subprocess.run(["tmux", "capture-pane", "-p", "-t", session],
                                  capture_output=True, text=True).stdout

        deadline = time.time() + 120
        while "a-gate" not in screen() and time.time() < deadline:
            time.sleep(0.02)
        keys("C-s")  # XOFF: the terminal takes no more output
        time.sleep(2)
        keys("C-c")
        time.sleep(0.5)
        keys("C-q")  # XON
        deadline = time.time() + 120
        while "rc=" not in screen() and time.time() < deadline:
            time.sleep(0.1)
        # The terminal echoes the interrupt as ^C where the cursor stood.
        lines = [line.rstrip().replace("^C", "") for line in screen().splitlines() if line.strip()]
        self.assertEqual(lines[-2:], ["Aborted", "rc=0"], lines)

    def test_file_gets_the_exact_bytes(self):
        self.assertStartsTasks(self.path("top"))
        with open(self.path("out"), "wb") as out:
            result = subprocess.run(support.command(self.path("top")), stdout=out, timeout=600)
        self.assertEqual(result.returncode, 0)
        with open(self.path("out"), "rb") as out:
            self.assertEqual(out.read(), self.expected)

    def test_terminal_shows_one_line_rewritten_in_place(self):
        if shutil.which("tmux") is None:
            self.skipTest("needs tmux to read a terminal's screen")
        gate = self.path("top", "b-gate")
        make_sparse(gate, GATE_SIZE)
        self.write("top/c", b"c")
        expected = tree_digest(self.path("top"))[0].hex()
        session = "grovesum-e2e-%d" % os.getpid()
        # The screen is the walk's: with the gate it holds still to be read.
        shell_command = "GROVESUM_JOBS=1 " + " ".join(
            "'%s'" % word for word in support.command(self.path("top"), "V"))
        subprocess.run(["tmux", "new-session", "-d", "-s", session, "-x", "120", "-y", "10",
                        shell_command + "; echo done; sleep 600"], check=True)
        self.addCleanup(subprocess.run, ["tmux", "kill-session", "-t", session])

        def screen():
            return subprocess.run(["tmux", "capture-pane", "-p", "-t", session],
                                  capture_output=True, text=True).stdout.splitlines()

        deadline = time.time() + 600
        seen_gate = False
        while time.time() < deadline:
            lines = [line.rstrip() for line in screen() if line.strip()]
            if "done" in lines:
                break
            hashing = [line for line in lines if "Hashing" in line]
            self.assertLessEqual(len(hashing), 1, lines)  # rewritten, never added
            if hashing and hashing[0].rstrip().endswith("b-gate"):
                seen_gate = True
            time.sleep(0.05)
        self.assertTrue(seen_gate)
        lines = [line.rstrip() for line in screen() if line.strip()]
        self.assertEqual(lines, [expected, "done"])  # the result covers the last progress line


if __name__ == "__main__":
    support.main()
