#!/usr/bin/env python3
"""The command on a terminal, read from tmux's screen: progress lines that
fit the width and never wrap, names that cannot act on the screen, a window
resized during the walk, and a fault that stands on a cleared row."""

import itertools
import os
import random
import shlex
import shutil
import subprocess
import time
import unicodedata

import support
from support import GATE_SIZE, make_sparse, tree_digest

PATIENCE = 120  # seconds for anything the test waits for
SETTLE = 2  # seconds for a line to reach the screen once the command has ended

KAN = "\u6f22"  # wide
JI = "\u5b57"  # wide

# Files that each hold the walk while the screen is read, with the text
# shown for them at 80 and at 60 columns, after "Hashing ". PATH is "t".
GATES = [
    (b"a-caf\xc3\xa9-\xc3\xbcn\xc3\xafc\xc3\xb8d\xc3\xa9",
     "t/a-caf\u00e9-\u00fcn\u00efc\u00f8d\u00e9", None),
    ((KAN * 30).encode() + b"/" + (JI * 5).encode(),
     "t/" + KAN * 26 + ".../" + JI * 5, "t/" + KAN * 16 + ".../" + JI * 5),
    (("\u00fc" * 40 + "/" + "\u00e9" * 20).encode(),
     "t/" + "\u00fc" * 40 + "/" + "\u00e9" * 20, "t/" + "\u00fc" * 23 + ".../" + "\u00e9" * 20),
    (("e\u0301" * 10).encode(), "t/" + "e\u0301" * 10, None),
    # Clear the screen, go home, print a fake digest and conceal what comes.
    (b"\x1b[2J\x1b[H" + b"f" * 16 + b"\x1b[8m", "t/?[2J?[H" + "f" * 16 + "?[8m", None),
    (b"\x1b[2J\x1b[H" + b"0123456789abcdef" * 4 + b"\x1b[8m", "<filename to long>", None),
    (b"bell\x07name", "t/bell?name", None),
    (b"carriage\rreturn", "t/carriage?return", None),
    (b"line\nfeed", "t/line?feed", None),
    (b"csi\xc2\x9b2Jc1", "t/csi?2Jc1", None),  # U+009B, the C1 control sequence introducer
    (b"raw\x9bbyte", "t/raw?byte", None),  # no UTF-8
]


def columns(text):
    """The columns a terminal gives text, by Python's own Unicode data."""
    return sum(0 if unicodedata.combining(c) else
               2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


class Screen:
    """One tmux server of its own with one session running the command."""

    servers = itertools.count()

    def __init__(self, test, width, words, cwd, locale="C.UTF-8", jobs=None, errors=None):
        self.socket = "grovesum-e2e-%d-%d" % (os.getpid(), next(Screen.servers))
        self.pid_file = os.path.join(cwd, "pid")
        self.end_file = os.path.join(cwd, "ended")
        self.output_file = os.path.join(cwd, "output")
        for old in (self.pid_file, self.end_file, self.output_file):
            if os.path.exists(old):
                os.unlink(old)
        quoted = " ".join(shlex.quote(w) for w in support.command(*words))
        settings = "LC_ALL=%s" % locale
        if jobs is not None:
            # "" leaves the number of tasks to the command.
            settings = ("GROVESUM_JOBS=%s " % jobs if jobs else "-u GROVESUM_JOBS ") + settings
        # The inner shell becomes the command, so its number is the one whose
        # descriptors show which file is read.
        # A Ctrl-C leaves the session's shell as it is, whenever it comes;
        # the command sets its own handler. The end is marked in a file as
        # well as on the screen, as a Ctrl-C that comes just after it may
        # throw "done" away while it is queued for the terminal.
        # Standard error goes to the file errors where one is given, off the
        # screen.
        redirect = " 2> %s" % shlex.quote(errors) if errors else ""
        shell = ("trap '' INT; cd %s && sh -c 'echo $$ > pid; exec \"$@\"' sh env %s %s%s;"
                 " : > ended; echo done; sleep 600" % (shlex.quote(cwd), settings, quoted,
                                                       redirect))
        self.tmux("new-session", "-d", "-s", "e2e", "-x", str(width), "-y", "12", shell)
        test.addCleanup(self.tmux, "kill-server")
        self.pid = None
        self.ended_at = None

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              capture_output=True, env=dict(os.environ, LC_ALL="C.UTF-8"),
                              timeout=60).stdout.decode("utf-8", "replace")

    def rows(self, *flags):
        return self.tmux("capture-pane", "-p", *flags, "-t", "e2e").split("\n")[:-1]

    def text_rows(self):
        return [row.rstrip() for row in self.rows()]

    def end_rows(self, settle):
        """The rows once the command has ended and "done" is shown, or
        settle seconds after the shell marked the end without it (a Ctrl-C
        right after the command threw "done" away); None before."""
        rows = self.text_rows()
        if any(r.endswith("done") for r in rows):
            return rows
        if not os.path.exists(self.end_file):
            return None
        if self.ended_at is None:
            self.ended_at = time.time()
        return rows if time.time() - self.ended_at > settle else None

    def record_output(self):
        """From now on, keeps what the terminal passes on of the command's
        output, which is what tmux reads: never what the terminal threw away
        when a Ctrl-C came."""
        self.tmux("pipe-pane", "-o", "-t", "e2e", "cat > %s" % shlex.quote(self.output_file))

    def passed_on(self, settle):
        """What record_output kept, once the shell's "done" is in it, or
        settle seconds on where a Ctrl-C threw "done" away."""
        deadline = time.time() + settle
        while True:
            try:
                with open(self.output_file, "rb") as f:
                    output = f.read()
            except FileNotFoundError:  # the pipe's command not started yet
                output = b""
            if b"done" in output or time.time() > deadline:
                return output
            time.sleep(0.01)

    def cursor(self):
        x, y = self.tmux("display", "-p", "-t", "e2e", "#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

    def bell(self):
        return self.tmux("display", "-p", "-t", "e2e", "#{window_bell_flag}").strip() == "1"

    def command_pid(self):
        deadline = time.time() + PATIENCE
        while self.pid is None and time.time() < deadline:
            try:
                with open(self.pid_file) as f:
                    self.pid = int(f.read())
            except (OSError, ValueError):
                time.sleep(0.01)
        return self.pid

    def started(self):
        """Whether the command runs: the shell that starts it has become it."""
        deadline = time.time() + PATIENCE
        while time.time() < deadline:
            try:
                with open("/proc/%d/cmdline" % self.command_pid(), "rb") as f:
                    if f.read().split(b"\0")[0] not in (b"sh", b"env"):
                        return True
            except OSError:
                return True  # over already
            time.sleep(0.005)
        return False

    def open_files(self):
        return {os.fsencode(target) for target in support.descriptor_targets(self.command_pid())}

    def wait_for(self, condition):
        """The last value of condition() before it held, or None on time."""
        deadline = time.time() + PATIENCE
        while time.time() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.01)
        return None

    def wait_for_rows(self, expected):
        rows = []

        def shown():
            rows[:] = self.text_rows()
            return rows == expected + [""] * (len(rows) - len(expected))

        self.wait_for(shown)
        return rows


class TerminalTestCase(support.TreeTestCase):
    def setUp(self):
        super().setUp()
        if shutil.which("tmux") is None:
            self.skipTest("needs tmux to read a terminal's screen")

    def gate(self, relative):
        full = os.path.join(self.dir, "t", os.fsdecode(relative))
        make_sparse(full, GATE_SIZE)
        return os.fsencode(full)

    def expect_line(self, screen, width, shown):
        """The progress line for shown alone on the top row, as wide as every
        line at this width, the cursor back at its start."""
        line_columns = min(84, width - 3)
        rows = screen.wait_for_rows(["Hashing " + shown])
        self.assertEqual([row.rstrip() for row in rows if row.strip()], ["Hashing " + shown])
        self.assertEqual(columns(screen.rows("-N")[0]), line_columns, shown)
        self.assertEqual(screen.cursor(), (0, 0), shown)

    def expect_end(self, screen, rows):
        self.assertEqual(screen.wait_for_rows(rows), rows + [""] * (12 - len(rows)))
        self.assertNotIn("\x1b", "".join(screen.rows("-e")))  # no colour or concealment left
        self.assertFalse(screen.bell())


class ProgressLineTest(TerminalTestCase):
    def test_lines_fit_and_names_are_shown_safely(self):
        if not support.utf8_locale_works():
            self.skipTest("the command's C library has no UTF-8 locale here (an emulator's)")
        for width in [80, 60]:
            with self.subTest(width=width):
                self.walk_through_gates(width, "C.UTF-8", GATES)

    def test_in_an_eight_bit_locale_control_characters_are_shown_the_same(self):
        # Only names shown in ASCII: the terminal itself reads UTF-8. The
        # bytes 0x80 to 0x9F are C1 controls in an 8-bit set.
        ascii_gates = [gate for gate in GATES if gate[1].isascii()]
        self.walk_through_gates(80, "C", ascii_gates + [(b"c1\x85\x9b", "t/c1??", None)])

    def walk_through_gates(self, width, locale, table):
        shutil.rmtree(self.path("t"), ignore_errors=True)
        self.write("t/plain", b"content")
        self.write("t/zz/more", b"more content")
        gates = {self.gate(name): at_80 if width == 80 or at_60 is None else at_60
                 for name, at_80, at_60 in table}
        # Each gate, cut short to let the walk on, is a file changed as it
        # was read: said on standard error, which is kept off this screen.
        errors = self.path("errors")
        screen = Screen(self, width, ["t", "V"], self.dir, locale, errors=errors)
        cut = len(gates)
        while gates:
            held = screen.wait_for(lambda: screen.open_files() & gates.keys())
            self.assertTrue(held, "the walk reached none of %s" % sorted(gates))
            path = held.pop()
            self.expect_line(screen, width, gates.pop(path))
            os.truncate(path, 0)
        digest, _ = tree_digest(self.path("t"))
        # The 64 digits and their padding wrap at 60 columns.
        self.expect_end(screen, [digest.hex()[:width], digest.hex()[width:], "done"]
                        if width < 64 else [digest.hex(), "done"])
        screen.tmux("kill-server")
        with open(errors, "rb") as f:
            said = f.read().splitlines()
        self.assertEqual(len(said), cut, said)
        for line in said:
            self.assertTrue(line.startswith(b"grovesum: t/"), line)
            self.assertTrue(line.endswith(b": file changed as we read it"), line)
            # Nothing in a name acts on the terminal that shows the line.
            self.assertFalse(any(b < 0x20 or b == 0x7f for b in line), line)
            shown = line.decode("utf-8") if locale != "C" else line.decode("latin-1")
            self.assertFalse(any(0x80 <= ord(c) <= 0x9f for c in shown), line)

    def test_a_resized_window_gets_lines_of_its_new_width(self):
        first, second = self.gate(b"a-first"), self.gate(b"b-second")
        screen = Screen(self, 100, ["t", "V"], self.dir, errors=self.path("errors"))
        self.assertTrue(screen.wait_for(lambda: first in screen.open_files()))
        self.expect_line(screen, 100, "t/a-first")
        screen.tmux("resize-window", "-t", "e2e", "-x", "60", "-y", "12")
        os.truncate(first, 0)
        self.assertTrue(screen.wait_for(lambda: second in screen.open_files()))
        self.expect_line(screen, 60, "t/b-second")
        os.truncate(second, 0)
        digest, _ = tree_digest(self.path("t"))
        self.expect_end(screen, [digest.hex()[:60], digest.hex()[60:], "done"])


class LeftOutTest(TerminalTestCase):
    def test_a_file_left_out_is_said_on_a_row_of_its_own(self):
        # Standard error on the same screen: the progress line gives way to
        # the report, and the digest follows on the next row.
        self.write("t/b", b"kept")
        first = self.gate(b"a-first")
        screen = Screen(self, 100, ["t", "V"], self.dir)
        self.assertTrue(screen.wait_for(lambda: first in screen.open_files()))
        self.expect_line(screen, 100, "t/a-first")
        os.truncate(first, 0)
        digest, _ = tree_digest(self.path("t"))
        self.expect_end(screen, ["grovesum: t/a-first: file changed as we read it", digest.hex(),
                                 "done"])


class BreakTest(TerminalTestCase):
    def test_ctrl_c_leaves_aborted_alone_on_its_row(self):
        # The terminal throws away what is queued for it when Ctrl-C comes,
        # a progress line's carriage return among it, and echoes the key
        # where its cursor is; whatever it threw away, no row keeps a part
        # of a progress line, and Aborted stands alone on its own. Moments
        # are drawn until enough of them came while the walk ran, with the
        # tasks and without, at 100 columns and at 80, where a line is as
        # wide as the terminal allows.
        for directory in range(20):
            for name in range(500):
                self.write("t/d%02d/f%03d" % (directory, name), b"%d" % name)
        rng = random.Random(0)
        for jobs, width in [("1", 100), ("", 100), ("1", 80), ("", 80)]:
            # Moments are drawn from the time a whole run takes here.
            screen = Screen(self, width, ["t", "V"], self.dir, jobs=jobs)
            self.assertTrue(screen.started())
            began = time.time()
            self.assertTrue(screen.wait_for(lambda: "done" in screen.text_rows()))
            length = time.time() - began
            screen.tmux("kill-server")
            met = runs = 0
            while met < 6 and runs < 60:
                runs += 1
                screen = Screen(self, width, ["t", "V"], self.dir, jobs=jobs)
                self.assertTrue(screen.started())
                screen.record_output()
                delay = rng.uniform(0, length)
                time.sleep(delay)
                screen.tmux("send-keys", "-t", "e2e", "C-c")
                rows = screen.wait_for(lambda: screen.end_rows(SETTLE))
                self.assertTrue(rows, "the command never ended (GROVESUM_JOBS=%r, %d columns, "
                                "Ctrl-C after %.3f s of %.3f): %r" %
                                (jobs, width, delay, length, screen.text_rows()))
                # The terminal throws away what is queued for it before the
                # command learns of the key, so what it passes on holds
                # Aborted exactly where the walk saw the break. Without it the
                # run was over before the key came, whatever of its end (the
                # digest line, progress lines before it, "done") the terminal
                # threw away and wherever it echoed the key.
                aborted = b"Aborted" in screen.passed_on(SETTLE)
                screen.tmux("kill-server")
                if not aborted:
                    continue
                met += 1
                shown = [row for row in rows if row]
                # The echo comes where the cursor is when the terminal makes
                # it: on the row of Aborted before it is written, or at the
                # start of the row after.
                self.assertIn(shown, [["Aborted", "done"], ["Aborted", "^Cdone"]], (jobs, rows))
            self.assertEqual(met, 6, "Ctrl-C came in time in only %d of %d runs" % (met, runs))


class FaultTest(TerminalTestCase):
    def test_a_fault_after_progress_lines_stands_alone_on_its_row(self):
        # Directories nested until the path of the file at the bottom is
        # longer than any path may be; every directory on the way is shown,
        # the last one's line as long as a line gets, so that what a report
        # leaves of it would show. The walk's paths begin with PATH, "t".
        levels = (1023 - len("t/f")) // 31 + 1
        self.write(os.path.join("t", *["d" * 30] * levels, "f"), b"too deep")
        self.write("t/a", b"shallow")
        screen = Screen(self, 80, ["t", "V"], self.dir)
        self.expect_end(screen, ["grovesum: path or argument line too long", "done"])


if __name__ == "__main__":
    support.main()
