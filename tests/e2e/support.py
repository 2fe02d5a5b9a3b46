"""What the end-to-end tests share: how the executable is started, and an
independent reference of the digest rule built on hashlib."""

import argparse
import functools
import hashlib
import os
import pty
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

# A sparse file this large holds the walk while a test changes the tree or
# reads the screen.
GATE_SIZE = 1 << 30

BINARY = None
EMULATOR = []  # a command prefix, for a cross-built executable


def sanitized():
    """Whether the executable carries a sanitizer's runtime, which needs an
    address space, descriptors and /proc of its own that no small limit
    allows."""
    with open(BINARY, "rb") as f:
        image = f.read()
    return any(mark in image for mark in (b"__asan_init", b"AddressSanitizer", b"__tsan_init"))


def command(*args, binary=None):
    return EMULATOR + [binary or BINARY, *args]


def run(*args, binary=None, stdin=subprocess.DEVNULL, **kwargs):
    return subprocess.run(command(*args, binary=binary), stdin=stdin, capture_output=True,
                          timeout=900, **kwargs)


def start(*args, binary=None, **kwargs):
    """The executable started in the background, its output and errors piped
    to the caller, nothing on its input."""
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    return subprocess.Popen(command(*args, binary=binary), stdin=subprocess.DEVNULL, **kwargs)


def run_with_output(words, where, stdin=subprocess.DEVNULL):
    """words run with standard output on /dev/full ("full"), on a pipe whose
    reader is gone ("closed pipe") or closed ("closed"); standard error
    piped."""
    kwargs = dict(stderr=subprocess.PIPE, timeout=600, stdin=stdin)
    if where == "full":
        with open("/dev/full", "wb") as full:
            return subprocess.run(words, stdout=full, **kwargs)
    if where == "closed pipe":
        reader, writer = os.pipe()
        os.close(reader)
        try:
            return subprocess.run(words, stdout=writer, **kwargs)
        finally:
            os.close(writer)
    return subprocess.run(words, preexec_fn=lambda: os.close(1), **kwargs)


def file_digest(path):
    """SHA-256 of a plain file's content; None when empty or unreadable."""
    try:
        if os.path.getsize(path) == 0:
            return None
        h = hashlib.sha256()
        with open(path, "rb") as f:
            for chunk in iter(lambda: f.read(1 << 20), b""):
                h.update(chunk)
        return h.digest()
    except OSError:
        return None


def contributions(path, exclude=()):
    """What each taken entry of the directory at path adds to its digest, in
    the order of the listing: (name, digest or None) pairs. Entry kinds come
    from the directory read, links are passed over, and what cannot be listed
    or read adds nothing. Paths in exclude are taken as directories without
    entries."""
    taken = []
    try:
        entries = sorted(os.scandir(path), key=lambda e: os.fsencode(e.name))
    except OSError:
        return taken
    for entry in entries:
        if entry.is_symlink():
            continue
        if entry.path in exclude:
            taken.append((entry.name, None))
        elif entry.is_dir(follow_symlinks=False):
            child, child_count = tree_digest(entry.path, exclude)
            taken.append((entry.name, child if child_count > 0 else None))
        elif entry.is_file(follow_symlinks=False):
            taken.append((entry.name, file_digest(entry.path)))
    return taken


def fold(digests):
    return hashlib.sha256(b"".join(d for d in digests if d is not None)).digest()


def tree_digest(path, exclude=()):
    """(digest, taken entry count) of the directory at path (see
    contributions)."""
    taken = contributions(path, exclude)
    return fold(d for _, d in taken), len(taken)


def digests_of_choices(choices):
    """Every digest that a directory may have whose taken entries, in
    order, each add one of the contributions in its set (None: nothing)."""
    results = {b""}
    for options in choices:
        results = {done + (option or b"") for done in results for option in options}
    return {hashlib.sha256(joined).digest() for joined in results}


# Tasks beside the walk digest its files (GROVESUM_JOBS above 1): then a file
# being read no longer holds the walk, which goes on listing and queueing
# while the file is read, so a change made once a gate file is open may come
# after the walk has passed the entry it changes.
JOBS = int(os.environ.get("GROVESUM_JOBS", "1") or "1")
WALK_HELD_BY_A_FILE = JOBS == 1


# With GROVESUM_JOBS above 1 the walk starts its tasks only once the tree
# shows that it needs them: at the plain file after the first 64
# (kFilesBeforeTasks, tree/directory_scanner.h), at one larger than 1 MiB, or
# once it has read 4 MiB itself. A fixture below that is walked as at one
# job, and a test of what the tasks do (their descriptor tables, listings
# read ahead, shared directory locks, the hand-back) would prove nothing
# about them. Empty files add nothing to any digest, so these change no
# digest that a test expects; their names sort before any a test uses, so
# the walk meets them first and the tasks run for all the rest.
FILES_BEFORE_TASKS = 64
TASK_STARTERS = ["!tasks%02d" % i for i in range(FILES_BEFORE_TASKS + 1)]


def add_task_starters(top):
    """Puts in the directory top the empty files that make a run with tasks
    start them before it meets anything else of the tree."""
    os.makedirs(top, exist_ok=True)
    for name in TASK_STARTERS:
        with open(os.path.join(top, name), "wb"):
            pass


def traced_calls(calls, args, kwargs):
    """The command run on args (under kwargs, as subprocess.run takes them)
    below strace, tracing the system calls calls (a comma-separated list)
    with each descriptor named by its path: what strace logged of every
    thread, and the run's result. None where that cannot be told (no
    strace, an emulator, a host that refuses to trace: a command traced
    at all logs a call of its own libraries' start)."""
    if EMULATOR or shutil.which("strace") is None:
        return None
    with tempfile.TemporaryDirectory(prefix="grovesum-traced-") as where:
        log = os.path.join(where, "log")
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        # LeakSanitizer cannot run under a tracer; the other checks can.
        environment = dict(kwargs.pop("env", os.environ))
        environment["ASAN_OPTIONS"] = ":".join(
            o for o in [environment.get("ASAN_OPTIONS", ""), "detect_leaks=0"] if o)
        kwargs["env"] = environment
        # A log for each thread: no call of one is cut in two by another's.
        result = subprocess.run(["strace", "-f", "-ff", "-qq", "-y", "-s", "0", "-e",
                                 "trace=" + calls, "-o", log,
                                 *command(*args)], capture_output=True, timeout=900, **kwargs)
        traced = b""
        for name in os.listdir(where):
            with open(os.path.join(where, name), "rb") as f:
                traced += f.read()
    if not traced:
        return None
    return traced, result


def bytes_read_below(top, *args, **kwargs):
    """The command run on args (under kwargs, as subprocess.run takes them)
    below strace, and how many bytes it read from each file below the
    directory top: a dict by path relative to top, with the run's result.
    None where that cannot be told (no strace, an emulator, a host that
    refuses to trace)."""
    prefix = os.path.join(os.path.realpath(top), "")
    run = traced_calls("read,pread64,readv,preadv,preadv2", args, kwargs)
    # A command that ran traced read its own libraries at least.
    if run is None or b"read" not in run[0]:
        return None
    traced, result = run
    read = {}
    for match in re.finditer(rb"p?readv?2?\(\d+<([^>]*)>, .*\) += (\d+)", traced):
        path = os.fsdecode(match.group(1))
        if path.startswith(prefix):
            relative = path[len(prefix):]
            read[relative] = read.get(relative, 0) + int(match.group(2))
    return read, result


def plain_files_opened_below(top, *args, **kwargs):
    """The command run on args (under kwargs, as subprocess.run takes them)
    below strace, and the plain files below the directory top that it opened
    (paths relative to top, as they are when it ends), with the run's
    result. None where that cannot be told (no strace, an emulator, a host
    that refuses to trace)."""
    prefix = os.path.join(os.path.realpath(top), "")
    run = traced_calls("open,openat,openat2,creat", args, kwargs)
    # A command that ran traced opened its own libraries at least.
    if run is None or b"open" not in run[0]:
        return None
    traced, result = run
    opened = set()
    # -y names the descriptor an open gives by the path it reached.
    for match in re.finditer(rb"open(?:at2?)?\(.*\) += \d+<([^>]*)>", traced):
        path = os.fsdecode(match.group(1))
        if path.startswith(prefix) and os.path.isfile(path) and not os.path.islink(path):
            opened.add(path[len(prefix):])
    return opened, result


def tasks_started(args, **kwargs):
    """Whether the command run on args under kwargs (as subprocess.run takes
    them) starts a thread: told by the clone calls that strace logs, never by
    a moment. None where that cannot be told: one job, an emulator's own
    threads, no strace, or a host that refuses to trace."""
    if JOBS == 1 or EMULATOR or shutil.which("strace") is None:
        return None
    with tempfile.TemporaryDirectory(prefix="grovesum-clones-") as where:
        log = os.path.join(where, "log")
        subprocess.run(["strace", "-f", "-q", "-e", "trace=clone,clone3", "-o", log,
                        *command(*args)], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=900, **kwargs)
        try:
            with open(log) as f:
                traced = f.read()
        except OSError:
            return None
    # The line strace writes as the command ends says that it traced at all.
    if "+++ exited" not in traced and "+++ killed" not in traced:
        return None
    return "CLONE_THREAD" in traced


def project_version():
    """The version that the top CMakeLists.txt gives the project."""
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(top, "CMakeLists.txt")) as f:
        return re.search(r"project\(grovesum VERSION (\S+)", f.read()).group(1)


@functools.lru_cache(maxsize=None)
def utf8_locale_works():
    """Whether the executable finds a UTF-8 locale (an emulated one may not):
    then, on a terminal, a byte that is no UTF-8 is shown as '?'. Off one
    every byte stays as it is, so only a terminal tells."""
    master, slave = pty.openpty()
    try:
        subprocess.run(command(os.fsdecode(b"missing-\xff")), stdin=subprocess.DEVNULL,
                       stdout=slave, stderr=subprocess.DEVNULL, timeout=120,
                       env=dict(os.environ, LC_ALL="C.UTF-8"))
        os.close(slave)
        slave = None
        shown = drain_terminal(master)
    finally:
        os.close(master)
        if slave is not None:
            os.close(slave)
    return shown == b"No files found in path missing-?\r\n"


def drain_terminal(master):
    """Everything a terminal's other side holds once every program that
    wrote to it has closed it: read to the end, never up to a guess."""
    out = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO: nothing is left and no writer is
            return out
        if not chunk:
            return out
        out += chunk


def result_line(text):
    return text.encode().ljust(76) + b"\r\n"


def progress_line(path):
    return b"Hashing " + os.fsencode(path).ljust(76) + b"\r"


def make_sparse(path, size, tail=b""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)
        if tail:
            f.seek(-len(tail), os.SEEK_END)
            f.write(tail)


def descriptor_targets(pid):
    """What every thread of process pid holds open: each task may have a
    table of descriptors of its own, which only its thread's entry shows."""
    targets = set()
    try:
        threads = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return targets
    for thread in threads:
        fd_dir = "/proc/%d/task/%s/fd" % (pid, thread)
        try:
            for fd in os.listdir(fd_dir):
                try:
                    targets.add(os.readlink(os.path.join(fd_dir, fd)))
                except OSError:
                    pass
        except OSError:
            pass
    return targets


def wait_until_open(process, path, timeout=120, below=False):
    """Waits until process holds a descriptor for path (or, with below, for
    anything below it), in any of its threads; False when it ended first."""
    deadline = time.time() + timeout
    while time.time() < deadline and process.poll() is None:
        for target in descriptor_targets(process.pid):
            if target == path or (below and target.startswith(path + "/")):
                return True
        time.sleep(0.005)
    return False


class TreeTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="grovesum-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, relative, content=b""):
        full = self.path(relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)
        return full

    def write_hostile_tree(self, top, names):
        """A tree below top of a file for each of names, each also deep in a
        directory named after it, and an empty file; returns its path."""
        for name in names:
            self.write(os.path.join(top, os.fsdecode(name)), b"content of " + name)
            self.write(os.path.join(top, "sub", os.fsdecode(name) + "-dir", os.fsdecode(name)),
                       name)
        self.write(os.path.join(top, "empty"))
        return self.path(top)

    def assertStartsTasks(self, *args, **kwargs):
        """In the suites with tasks, that a run on args starts them: a fixture
        meant for the tasks' path that no longer reaches it fails here rather
        than passing without them (see add_task_starters)."""
        started = tasks_started(args, **kwargs)
        if started is not None:
            self.assertTrue(started, "no task started for %r" % (args,))


def main():
    global BINARY, EMULATOR
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--emulator", default="", help="a command line to run the binary under")
    options, rest = parser.parse_known_args()
    BINARY = os.path.abspath(options.binary)
    EMULATOR = shlex.split(options.emulator)
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
