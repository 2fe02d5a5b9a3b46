#!/usr/bin/env python3
"""grovesum --list and --diff on real directories: listings that the real
coreutils sha256sum -c checks whatever the names, equal to a reference
written here with hashlib and read back by an independent parser; a table of
changes, tree against tree and against a listing; bad listings; the status
line on a terminal only; faults and Ctrl-C."""

import fcntl
import hashlib
import os
import pty
import random
import re
import shutil
import signal
import struct
import subprocess
import termios
import time

import support
from support import (file_digest, make_sparse, result_line, run, run_with_output, tree_digest,
                     wait_until_open)

EMPTY = hashlib.sha256(b"").digest()


def pipe_holds(reader):
    """The bytes written to a pipe and not read yet."""
    return struct.unpack("i", fcntl.ioctl(reader.fileno(), termios.FIONREAD, b"\0" * 4))[0]

# Names that a listing must carry through: what coreutils escapes, what
# sha256sum -c could take for something else (a '#', blanks), bytes that are
# no UTF-8, and names alike but for their end, so that order matters.
HOSTILE = [b"back\\slash", b"line\nfeed", b"carriage\rreturn", b"#hash", b"  blanks ",
           b"bad\xff\xfe", b"caf\xc3\xa9", b"tab\tname", b"a", b"a b", b"a.b", b"B", b"\x1b[2J"]


def fed(*args, given):
    """The command run with given on its standard input."""
    return run(*args, stdin=None, input=given)


def escaped(path):
    return path.replace(b"\\", b"\\\\").replace(b"\n", b"\\n").replace(b"\r", b"\\r")


def content_digest(path):
    """A plain file's digest as a listing shows it: the empty message's for
    an empty one, None for one that cannot be read."""
    if os.path.getsize(path) == 0:
        return EMPTY
    return file_digest(path)


HEAD = re.compile(rb"#grovesum-listing 2\n#began (0|[1-9][0-9]*)\.[0-9]{9}\n")


def began_of(listing):
    """The moment a listing of this build says its walk began, as written;
    the listing must begin with its form's line and that one."""
    head = HEAD.match(listing)
    assert head, listing[:100]
    return head.group(0)[len(b"#grovesum-listing 2\n#began "):-1]


def date_text(nanoseconds):
    return b"%d.%09d" % divmod(nanoseconds, 10**9)


def status_line(path):
    """The status line of a plain file as it is now."""
    st = os.lstat(path)
    return b"#status %d %s %s %d\n" % (st.st_size, date_text(st.st_mtime_ns),
                                       date_text(st.st_ctime_ns), st.st_ino)


def reference_listing(top, began=None, form=2):
    """The listing of the tree below top, as the format says, from the
    support module's reference of the digest rule: in the form that this
    build writes, which says when its walk began (began, as the listing
    compared with says it) and each file's status as it is now, each
    directory after its entries; or in the first form, each directory
    before them and no status, as earlier builds wrote it."""
    lines = []

    def walk(path, relative):
        for entry in sorted(os.scandir(path), key=lambda e: os.fsencode(e.name)):
            name = relative + os.fsencode(entry.name)
            if entry.is_symlink():
                continue
            if entry.is_dir(follow_symlinks=False):
                digest, count = tree_digest(entry.path)
                line = b"#dir %s  %s\n" % (digest.hex().encode() if count else b"-", escaped(name))
                if form == 1:
                    lines.append(line)
                walk(entry.path, name + b"/")
                if form != 1:
                    lines.append(line)
            elif entry.is_file(follow_symlinks=False):
                digest = content_digest(entry.path)
                if digest is None:
                    lines.append(b"#file -  %s\n" % escaped(name))
                    continue
                if form != 1:
                    lines.append(status_line(entry.path))
                if escaped(name) != name:
                    lines.append(b"\\%s  %s\n" % (digest.hex().encode(), escaped(name)))
                else:
                    lines.append(b"%s  %s\n" % (digest.hex().encode(), name))

    if form != 1:
        lines.append(b"#grovesum-listing 2\n#began %s\n" % began)
    walk(top, b"")
    digest, count = tree_digest(top)
    lines.append(b"#tree %s\n" % (digest.hex().encode() if count else b"-"))
    return b"".join(lines)


def without_began(listing):
    """A listing less its #began line, which alone tells two walks apart."""
    return re.sub(rb"(?m)^#began [0-9.]*\n", b"", listing, count=1)


def entry_lines(listing):
    """A listing's lines of entries and of the tree: without its head and its
    status lines."""
    return b"".join(line + b"\n" for line in listing.split(b"\n")[:-1]
                    if not line.startswith((b"#grovesum-listing ", b"#began ", b"#status ")))


def rebuilt_digests(listing):
    """Every directory's digest (b"" for the top) rebuilt from the listing
    alone, by this module's own reading of it: the fold of its entries'
    digests, an empty file's adding nothing."""
    entries = {b"": []}
    for line in listing.split(b"\n")[:-1]:
        if line.startswith((b"#tree ", b"#grovesum-listing ", b"#began ", b"#status ")):
            continue
        if line.startswith(b"#"):
            tag, digest, path = line.split(b" ", 2)
            path = path[1:]
        else:
            digest, path = line.lstrip(b"\\").split(b"  ", 1)
            tag = b"file"
        if line.startswith((b"#", b"\\")):
            path = path.replace(b"\\\\", b"\0").replace(b"\\n", b"\n").replace(b"\\r", b"\r")
            path = path.replace(b"\0", b"\\")
        parent = path.rpartition(b"/")[0]
        # Each directory's line comes after its entries.
        if tag == b"#dir":
            entries.setdefault(path, [])
        entries.setdefault(parent, [])
        adds = digest != b"-" and not (tag == b"file" and digest == EMPTY.hex().encode())
        entries[parent].append((path, tag == b"#dir", bytes.fromhex(digest.decode()) if adds else None))

    def fold(path):
        joined = b""
        for child, is_directory, digest in entries[path]:
            if is_directory:
                digest = fold(child) if entries[child] else None
            joined += digest or b""
        return hashlib.sha256(joined).digest()

    return {path: fold(path) for path in entries if path == b"" or entries[path]}


def build_random_tree(rng, top, depth=0):
    os.makedirs(top, exist_ok=True)
    for _ in range(rng.randrange(6)):
        path = os.path.join(top, os.fsdecode(rng.choice(HOSTILE)))
        if os.path.lexists(path):
            continue
        kind = rng.randrange(8 if depth < 3 else 5)
        if kind == 0:
            open(path, "wb").close()
        elif kind <= 3:
            with open(path, "wb") as f:
                f.write(os.urandom(rng.randrange(1, 3000)))
        elif kind == 4:
            os.symlink("a", path)
        elif kind == 5:
            os.makedirs(path)
        else:
            build_random_tree(rng, path, depth + 1)


class ListingTest(support.TreeTestCase):
    def test_hostile_names_round_trip_through_the_real_sha256sum(self):
        top = self.path("t")
        for name in HOSTILE:
            self.write(os.path.join("t", os.fsdecode(name)), b"content of " + name)
            self.write(os.path.join("t", os.fsdecode(name) + "-dir", os.fsdecode(name)), name)
        self.write("t/empty")
        listing = run("--list", top)
        self.assertEqual((listing.returncode, listing.stderr), (0, b""))
        self.assertEqual(listing.stdout, reference_listing(top, began_of(listing.stdout)))
        with open(self.path("t.list"), "wb") as f:
            f.write(listing.stdout)
        files = len(HOSTILE) * 2 + 1
        checked = subprocess.run(["sha256sum", "--strict", "-c", self.path("t.list")], cwd=top,
                                 capture_output=True, timeout=300)
        self.assertEqual((checked.returncode, checked.stderr), (0, b""))
        self.assertEqual(checked.stdout.count(b": OK\n"), files, checked.stdout)
        # The check is real: a file changed is found, by the name it has.
        self.write("t/line\nfeed", b"changed")
        checked = subprocess.run(["sha256sum", "-c", self.path("t.list")], cwd=top,
                                 capture_output=True, timeout=300)
        self.assertEqual(checked.returncode, 1)
        self.assertIn(b"\\line\\nfeed: FAILED\n", checked.stdout)
        self.assertEqual(checked.stdout.count(b": OK\n"), files - 1)

    def test_random_trees_give_the_reference_listing_and_rebuild_every_digest(self):
        for seed in range(1, 31):
            top = self.path("r%d" % seed)
            build_random_tree(random.Random(seed), top)
            # The listing and the digests come back the same through the
            # tasks, for the entries that sort after the starters.
            support.add_task_starters(top)
            if seed == 1:
                self.assertStartsTasks(top)
            listing = run("--list", top)
            self.assertEqual(listing.returncode, 0, listing.stderr)
            self.assertEqual(listing.stdout, reference_listing(top, began_of(listing.stdout)), seed)
            plain = run(top).stdout
            digest, count = tree_digest(top)
            if count:
                self.assertEqual(plain, result_line(digest.hex()), seed)
                self.assertTrue(listing.stdout.endswith(b"#tree %s\n" % plain[:64]), seed)
            for path, rebuilt in rebuilt_digests(listing.stdout).items():
                self.assertEqual(rebuilt, tree_digest(os.path.join(os.fsencode(top), path))[0],
                                 (seed, path))
            again = fed("--diff", "-", top, given=listing.stdout)
            self.assertEqual((again.returncode, again.stdout, again.stderr), (0, b"", b""), seed)

    def test_a_tree_against_itself_while_nothing_changes(self):
        build_random_tree(random.Random(99), self.path("same"))
        self.write("same/deep/er/file", b"x")
        listing = run("--list", self.path("same")).stdout
        for _ in range(3):
            for a, b, given in [(self.path("same"), self.path("same"), None),
                                ("-", self.path("same"), listing),
                                (self.path("same"), "-", listing)]:
                result = fed("--diff", a, b, given=given) if given else run("--diff", a, b)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))

    def test_a_top_without_entries_and_tops_that_are_none(self):
        os.makedirs(self.path("empty"))
        self.write("file", b"x")
        listing = run("--list", self.path("empty")).stdout
        self.assertEqual(listing, b"#grovesum-listing 2\n#began %s\n#tree -\n" % began_of(listing))
        for top, reason in [("missing", b"object not found"),
                            ("file", b"object is not of required type")]:
            result = run("--list", self.path(top))
            self.assertEqual((result.returncode, result.stdout), (20, b""), top)
            self.assertEqual(result.stderr, b"grovesum: %s: %s\n" % (os.fsencode(self.path(top)),
                                                                    reason))


class DiffTest(support.TreeTestCase):
    def base(self, top):
        self.write(top + "/docs/deep/report", b"report")
        self.write(top + "/keep", b"keep")
        self.write(top + "/notes", b"notes")
        self.write(top + "/photos/x.jpg", b"x")
        self.write(top + "/photos/y.jpg", b"y")

    # what is done to B, the lines, the status
    CHANGES = [
        ("nothing", lambda b: None, b"", 0),
        ("a byte changed", lambda b: open(b + "/photos/x.jpg", "wb").write(b"X"),
         b"M\tphotos/x.jpg\n", 1),
        ("a file added", lambda b: open(b + "/photos/z.jpg", "wb").write(b"z"),
         b"A\tphotos/z.jpg\n", 1),
        ("a file removed", lambda b: os.remove(b + "/notes"), b"D\tnotes\n", 1),
        ("a file moved", lambda b: os.rename(b + "/photos/y.jpg", b + "/docs/y.jpg"),
         b"R\tphotos/y.jpg\tdocs/y.jpg\n", 1),
        ("a file emptied", lambda b: open(b + "/keep", "wb").close(), b"M\tkeep\n", 1),
        ("a file replaced by a directory",
         lambda b: (os.remove(b + "/notes"), os.makedirs(b + "/notes")), b"T\tnotes\n", 1),
        ("a subtree removed", lambda b: shutil.rmtree(b + "/docs"), b"D\tdocs/\n", 1),
        ("a rename that keeps the order", lambda b: os.rename(b + "/notes", b + "/notes2"),
         b"R\tnotes\tnotes2\n", 1),
        ("a directory below the top swapped for a file of its digests",
         lambda b: (shutil.rmtree(b + "/docs/deep"),
                    open(b + "/docs/deep", "wb").write(hashlib.sha256(b"report").digest())),
         b"T\tdocs/deep/\n", 1),
        ("a file renamed below the top, the order kept",
         lambda b: os.rename(b + "/photos/x.jpg", b + "/photos/w.jpg"),
         b"R\tphotos/x.jpg\tphotos/w.jpg\n", 1),
        ("a directory renamed below the top",
         lambda b: os.rename(b + "/docs/deep", b + "/docs/inner"), b"R\tdocs/deep/\tdocs/inner/\n", 1),
        ("an empty file added deep in an unchanged directory",
         lambda b: open(b + "/docs/deep/empty", "wb").close(), b"A\tdocs/deep/empty\n", 1),
        ("an empty directory added deep in an unchanged directory",
         lambda b: os.makedirs(b + "/docs/deep/void"), b"A\tdocs/deep/void/\n", 1),
    ]

    def test_each_change_gives_exactly_its_lines(self):
        for what, change, lines, status in self.CHANGES:
            a, b = self.path(what, "a"), self.path(what, "b")
            self.base(a)
            self.base(b)
            change(b)
            listing_a = run("--list", a).stdout
            with open(self.path(what, "a.list"), "wb") as f:
                f.write(listing_a)
            sums_a = subprocess.run("find . -type f | xargs sha256sum", shell=True, cwd=a,
                                    capture_output=True, check=True).stdout
            for operands, given in [((a, b), None), ((self.path(what, "a.list"), b), None),
                                    (("-", b), listing_a), ((a, "-"), run("--list", b).stdout),
                                    (("-", b), sums_a)]:
                result = (fed("--diff", *operands, given=given) if given
                          else run("--diff", *operands))
                # A checksum file names no directory: one that holds no file
                # is none of its business.
                expected = (b"" if given is sums_a and lines.endswith(b"void/\n") else lines)
                self.assertEqual(result.stdout, expected, (what, operands))
                self.assertEqual((result.returncode, result.stderr),
                                 (1 if expected else 0, b""), (what, operands))
            self.assertEqual(status, 1 if lines else 0, what)

    def test_bad_listings_are_refused_with_their_line(self):
        self.write("t/a", b"a")
        # In the first form, which earlier builds wrote: read as it always was.
        good = reference_listing(self.path("t"), form=1)
        a_line, tree_line = good.split(b"\n")[:2]
        cases = [
            (b"not a listing\n", 1, b"not a line of a SHA-256 checksum file"),
            (b"not a listing\n" + tree_line + b"\n", 1, b"not a line of a grovesum listing"),
            (a_line + b"\r\n" + tree_line + b"\n", 1, b"not a line of a grovesum listing"),
            (a_line.replace(b"  a", b"  ../a") + b"\n" + tree_line + b"\n", 1,
             b"a path that leaves the tree"),
            (a_line + b"\n" + tree_line + b"\n\n", 3, b"a blank line"),
            (a_line + b"\n" + a_line + b"\n" + tree_line + b"\n", 2,
             b"an entry out of the tree's order, or repeated"),
            (a_line + b"\n#dir -  z\n", 3, b"the listing ends before its #tree line"),
            (a_line + b"\n" + tree_line, 2, b"the listing ends before its #tree line"),
            (a_line.replace(b"  a", b"  a\0") + b"\n", 1, b"a NUL character in the listing"),
            (a_line + b"\n#tree " + b"0" * 64 + b"\n", 2, b"a digest that its entries do not fold to"),
            (a_line[:66] + b"n" * 1024 + b"\n" + tree_line + b"\n", 1,
             b"path or argument line too long"),
            (b"x" * 100000, 1, b"path or argument line too long"),
        ]
        for listing, line, reason in cases:
            with open(self.path("bad.list"), "wb") as f:
                f.write(listing)
            for operand, name, given in [(self.path("bad.list"), os.fsencode(self.path("bad.list")),
                                          None), ("-", b"standard input", listing)]:
                result = (fed("--diff", operand, self.path("t"), given=given) if given
                          else run("--diff", operand, self.path("t")))
                self.assertEqual((result.returncode, result.stdout), (20, b""), listing)
                self.assertEqual(result.stderr, b"grovesum: %s:%d: %s\n" % (name, line, reason))

    def test_operands_that_are_not_trees(self):
        self.write("t/a", b"a")
        os.mkfifo(self.path("fifo"))
        cases = [
            (["--diff", self.path("t")], b"grovesum: required argument missing\n"),
            (["--diff", self.path("t"), self.path("t"), self.path("t")],
             b"grovesum: wrong number of arguments\n"),
            (["--list", self.path("t"), self.path("t")], b"grovesum: wrong number of arguments\n"),
            (["--diff", self.path("missing"), self.path("t")],
             b"grovesum: %s: object not found\n" % os.fsencode(self.path("missing"))),
            (["--diff", self.path("t"), self.path("fifo")],
             b"grovesum: %s: object is not of required type\n" % os.fsencode(self.path("fifo"))),
        ]
        for words, err in cases:
            result = run(*words)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (20, b"", err),
                             words)

    def test_output_that_cannot_be_written(self):
        self.write("a/f", b"one")
        self.write("b/f", b"two")
        for words in [["--list", self.path("a")], ["--diff", self.path("a"), self.path("b")]]:
            for where in ["full", "closed pipe", "closed"]:
                result = run_with_output(support.command(*words), where)
                self.assertEqual(result.returncode, 20, (words, where))
                self.assertEqual(result.stderr, b"grovesum: output could not be written\n",
                                 (words, where))


class UnreadableTest(support.TreeTestCase):
    """Run as an unprivileged user, who cannot read a file that root could."""

    NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]

    def test_a_file_that_cannot_be_read(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run as an unprivileged user")
        os.chmod(self.dir, 0o755)
        binary = shutil.copy(support.BINARY, self.path("grovesum"))
        os.chmod(binary, 0o755)
        self.write("a/secret", b"secret")
        self.write("a/open", b"open")
        self.write("b/open", b"open")
        self.write("b/secret", b"secret")
        os.chmod(self.path("b", "secret"), 0o000)

        def as_nobody(*words, given=None):
            return subprocess.run(self.NOBODY + support.command(*words, binary=binary),
                                  input=given, capture_output=True, timeout=600)

        listing = as_nobody("--list", self.path("b"))
        self.assertEqual(entry_lines(listing.stdout), b"%s  open\n#file -  secret\n#tree %s\n" % (
            hashlib.sha256(b"open").hexdigest().encode(),
            hashlib.sha256(hashlib.sha256(b"open").digest()).hexdigest().encode()))
        # The walk that leaves the file out names it on standard error; the
        # listing that says it was left out, and --diff of it, do not again.
        said = b"grovesum: %s: Permission denied\n" % os.fsencode(self.path("b", "secret"))
        self.assertEqual(listing.stderr, said)
        for words, given, err in [((self.path("a"), self.path("b")), None, said),
                                  ((self.path("a"), "-"), listing.stdout, b"")]:
            result = as_nobody("--diff", *words, given=given)
            self.assertEqual((result.returncode, result.stdout, result.stderr),
                             (1, b"U\tsecret\n", err), words)


class StatusLineTest(support.TreeTestCase):
    def test_shown_on_standard_error_only_where_it_is_a_terminal(self):
        for i in range(600):
            self.write("t/d%d/f%04d" % (i % 7, i), b"%d" % i * 100)
        quiet = run("--list", self.path("t"))
        self.assertEqual((quiet.returncode, quiet.stderr), (0, b""))
        for words, label in [(["--list", self.path("t")], b""),
                             (["--diff", self.path("t"), self.path("t")], b"B: ")]:
            master, slave = pty.openpty()
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
            with open(self.path("out"), "wb") as out:
                process = subprocess.Popen(support.command(*words), stdin=subprocess.DEVNULL,
                                           stdout=out, stderr=slave)
            os.close(slave)
            shown = support.drain_terminal(master)  # until the command closes its side
            os.close(master)
            self.assertEqual(process.wait(timeout=600), 0, shown)
            with open(self.path("out"), "rb") as out:
                self.assertEqual(without_began(out.read()),
                                 without_began(quiet.stdout) if words[0] == "--list" else b"")
            rows = shown.split(b"\r")
            self.assertTrue(any(row.startswith(label) and row.endswith(b" MB digested")
                                for row in rows), shown)
            # The last is blanked, and nothing else is left on the row.
            self.assertEqual(rows[-2].strip(b" "), b"", shown)
            self.assertEqual(rows[-1], b"", shown)


class BreakTest(support.TreeTestCase):
    def test_ctrl_c_in_a_walk_is_a_fault(self):
        big = self.path("big", "sparse")
        make_sparse(big, 64 << 30)
        process = support.start("--list", self.path("big"))
        self.assertTrue(wait_until_open(process, big))
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=120)
        self.assertEqual((process.returncode, out, err), (20, b"", b"grovesum: ***Break\n"))

    def test_ctrl_c_while_a_listing_is_awaited(self):
        self.write("t/a", b"a")
        first_line = run("--list", self.path("t")).stdout.split(b"\n")[0] + b"\n"
        process = subprocess.Popen(support.command("--diff", "-", self.path("t")),
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        process.stdin.write(first_line)
        process.stdin.flush()
        # Once the line has been taken from the pipe, the command is reading
        # the listing and waits for the rest: its break handler is there.
        deadline = time.time() + 120
        while time.time() < deadline and process.poll() is None:
            pending = struct.unpack("i", fcntl.ioctl(process.stdin.fileno(), termios.FIONREAD,
                                                     b"\0\0\0\0"))[0]
            if pending == 0:
                break
            time.sleep(0.005)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=120)
        self.assertEqual((process.returncode, out, err), (20, b"", b"grovesum: ***Break\n"))


def quoted(path):
    """A path as a difference line writes it off a terminal: git's quoting."""
    if not any(c < 0x20 or c in (0x7F, 0x22, 0x5C) for c in path):
        return path
    letters = {0x07: b"a", 0x08: b"b", 0x09: b"t", 0x0A: b"n", 0x0B: b"v", 0x0C: b"f",
               0x0D: b"r", 0x22: b'"', 0x5C: b"\\"}
    out = b'"'
    for c in path:
        if c in letters:
            out += b"\\" + letters[c]
        elif c < 0x20 or c == 0x7F:
            out += b"\\%03o" % c
        else:
            out += bytes([c])
    return out + b'"'


def entries(top):
    """The tree below top as this module's oracle sees it: relative path to
    ("d", None) or ("f", content), links passed over."""
    seen = {}

    def walk(path, relative):
        for entry in os.scandir(path):
            name = relative + os.fsencode(entry.name)
            if entry.is_symlink():
                continue
            if entry.is_dir(follow_symlinks=False):
                seen[name] = ("d", None)
                walk(entry.path, name + b"/")
            elif entry.is_file(follow_symlinks=False):
                with open(entry.path, "rb") as f:
                    seen[name] = ("f", f.read())

    walk(os.fsencode(top), b"")
    return seen


def below(tree, directory):
    """What a directory holds, relative to it: its names, kinds, contents."""
    prefix = directory + b"/"
    return sorted((path[len(prefix):], kind) for path, kind in tree.items()
                  if path.startswith(prefix))


def oracle_lines(a, b):
    """Every difference of the trees a and b (entries()), as (letter, path)
    with a move taken as its two ends, D and A: a directory on one side only
    in one line, nothing below it."""
    lines = []
    for path in sorted(set(a) | set(b)):
        parent = path.rpartition(b"/")[0]
        # Below an entry that is told whole, or below one kind given for another.
        if parent and (parent not in a or parent not in b or a[parent][0] != b[parent][0]):
            continue
        shown = path + b"/" if (a.get(path) or b.get(path))[0] == "d" else path
        if path not in b:
            lines.append((b"D", path + b"/" if a[path][0] == "d" else path))
        elif path not in a:
            lines.append((b"A", path + b"/" if b[path][0] == "d" else path))
        elif a[path][0] != b[path][0]:
            lines.append((b"T", path + b"/" if a[path][0] == "d" else path))
        elif a[path][0] == "f" and a[path][1] != b[path][1]:
            lines.append((b"M", shown))
    return sorted(lines)


def unquoted(text):
    if not text.startswith(b'"'):
        return text
    letters = {b"a": 7, b"b": 8, b"t": 9, b"n": 10, b"v": 11, b"f": 12, b"r": 13, b'"': 0x22,
               b"\\": 0x5C}
    out, i, body = b"", 0, text[1:-1]
    while i < len(body):
        if body[i:i + 1] == b"\\":
            if body[i + 1:i + 2] in letters:
                out += bytes([letters[body[i + 1:i + 2]]])
                i += 2
            else:
                out += bytes([int(body[i + 1:i + 4], 8)])
                i += 4
        else:
            out += body[i:i + 1]
            i += 1
    return out


def mutate(rng, top):
    """One change to the tree below top, of the kinds that names and kinds
    make: renames, empty entries, a directory swapped for a file of its
    digests; contents too."""
    tree = entries(top)
    paths = sorted(tree)
    directories = [b""] + [p for p in paths if tree[p][0] == "d"]
    where = rng.choice(directories)
    base = os.path.join(os.fsencode(top), where)
    name = rng.choice(HOSTILE) + b"~%d" % rng.randrange(1000)
    kind = rng.randrange(7)
    if kind == 0:
        open(os.path.join(base, name), "wb").close()
    elif kind == 1:
        os.makedirs(os.path.join(base, name))
    elif kind == 2 and paths:
        victim = os.path.join(os.fsencode(top), rng.choice(paths))
        os.rename(victim, os.path.join(os.path.dirname(victim), name))
    elif kind == 3 and paths:
        victim = os.path.join(os.fsencode(top), rng.choice(paths))
        if os.path.isdir(victim) and not os.path.islink(victim):
            digests = b"".join(d for _, d in support.contributions(victim))
            shutil.rmtree(victim)
            with open(victim, "wb") as f:
                f.write(digests)
    elif kind == 4:
        files = [p for p in paths if tree[p][0] == "f"]
        if files:
            with open(os.path.join(os.fsencode(top), rng.choice(files)), "wb") as f:
                f.write(os.urandom(rng.randrange(0, 40)))
    elif kind == 5 and paths:
        victim = os.path.join(os.fsencode(top), rng.choice(paths))
        if os.path.isdir(victim) and not os.path.islink(victim):
            shutil.rmtree(victim)
        else:
            os.remove(victim)
    elif kind == 6:
        with open(os.path.join(base, name), "wb") as f:
            f.write(b"new %d" % rng.randrange(1 << 30))


class OracleTest(support.TreeTestCase):
    """Random pairs of trees against this module's own reading of them:
    every difference of names, kinds and contents is a line, at any depth,
    and an R line holds what it says on both sides."""

    def check(self, a, b, out, status, what):
        ta, tb = entries(a), entries(b)
        lines = []
        for line in out.split(b"\n")[:-1]:
            letter, _, rest = line.partition(b"\t")
            if letter == b"R":
                x, y = [unquoted(p) for p in rest.split(b"\t")]
                lines += [(b"D", x), (b"A", y)]
                xs, ys = x.rstrip(b"/"), y.rstrip(b"/")
                self.assertEqual(ta[xs], tb[ys], (what, line))
                if ta[xs][0] == "d":
                    self.assertEqual(below(ta, xs), below(tb, ys), (what, line))
                    self.assertTrue(any(k == "f" and c for _, (k, c) in below(ta, xs)), line)
                else:
                    self.assertTrue(ta[xs][1], (what, line))  # never an empty file
            else:
                lines.append((letter, unquoted(rest)))
        expected = oracle_lines(ta, tb)
        self.assertEqual(sorted(lines), expected, what)
        self.assertEqual(status, 1 if expected else 0, what)

    def test_random_changes_to_names_kinds_and_contents(self):
        for seed in range(1, 41):
            rng = random.Random(seed)
            a, b = self.path("o%d" % seed, "a"), self.path("o%d" % seed, "b")
            build_random_tree(rng, a)
            shutil.copytree(a, b, symlinks=True)
            for _ in range(rng.randrange(1, 4)):
                mutate(rng, b)
            listing = run("--list", a).stdout
            for operands, given in [((a, b), None), (("-", b), listing)]:
                result = fed("--diff", *operands, given=given) if given else run("--diff", *operands)
                self.assertEqual(result.stderr, b"", seed)
                self.check(a, b, result.stdout, result.returncode, (seed, operands[0]))


class ChecksumFileTest(support.TreeTestCase):
    """Checksum files that the real coreutils writes, in each of its forms,
    hostile names included, read as operands of --diff."""

    def hostile_tree(self, top):
        return self.write_hostile_tree(top, HOSTILE)

    def sums(self, top, *words, shell=None):
        if shell:
            return subprocess.run(shell, shell=True, cwd=top, capture_output=True,
                                  check=True).stdout
        files = sorted(os.path.relpath(os.path.join(d, f), top).encode("utf-8", "surrogateescape")
                       for d, _, fs in os.walk(os.fsencode(top).decode("utf-8", "surrogateescape"))
                       for f in fs)
        return subprocess.run(["sha256sum", *words, "--", *files], cwd=top, capture_output=True,
                              check=True).stdout

    def forms(self, top):
        return {
            "sha256sum": self.sums(top),
            "sha256sum --tag": self.sums(top, "--tag"),
            "sha256sum -b": self.sums(top, "-b"),
            "find -print0 | xargs -0 sha256sum": self.sums(
                top, shell="find . -type f -print0 | xargs -0 sha256sum"),
            "the lines in reverse, with CR LF": b"".join(
                line + b"\r\n" for line in reversed(self.sums(top).split(b"\n")[:-1])),
        }

    def diff_both_ways(self, sums, top):
        with open(self.path("SUMS"), "wb") as f:
            f.write(sums)
        return [run("--diff", self.path("SUMS"), top), fed("--diff", "-", top, given=sums),
                run("--diff", top, self.path("SUMS"))]

    def test_every_form_of_an_unchanged_tree_is_equal(self):
        top = self.hostile_tree("t")
        os.makedirs(self.path("t", "void", "deeper"))  # no file: nothing a checksum file names
        for what, sums in self.forms(top).items():
            for result in self.diff_both_ways(sums, top):
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, b"", b""), what)

    def test_what_sha256sum_c_cannot_say(self):
        top = self.hostile_tree("t")
        forms = self.forms(top)
        self.write("t/sub/new\nfile", b"new")
        self.write("t/sub/deeper/still/empty")
        self.write("t/a", b"changed")
        os.remove(self.path("t", "a b"))
        for what, sums in forms.items():
            a_first, fed_in, b_first = self.diff_both_ways(sums, top)
            for result in (a_first, fed_in):
                self.assertEqual(result.stdout, b"M\ta\nD\ta b\nA\tsub/deeper/\n"
                                 b'A\t"sub/new\\nfile"\n', what)
                self.assertEqual((result.returncode, result.stderr), (1, b""), what)
            self.assertEqual(b_first.stdout, b"M\ta\nA\ta b\nD\tsub/deeper/\n"
                             b'D\t"sub/new\\nfile"\n', what)

    def test_plain_find_and_xargs_on_a_tame_tree(self):
        for name in ["a", "b/c", "b/d/e", "f.txt"]:
            self.write("tame/" + name, name.encode())
        top = self.path("tame")
        sums = self.sums(top, shell="find . -type f | xargs sha256sum")
        self.assertIn(b"  ./b/d/e\n", sums)
        self.assertEqual(self.diff_both_ways(sums, top)[0].returncode, 0)
        os.rename(self.path("tame", "b", "d"), self.path("tame", "b", "moved"))
        result = self.diff_both_ways(sums, top)[0]
        self.assertEqual((result.returncode, result.stdout), (1, b"R\tb/d/\tb/moved/\n"))

    def test_bad_checksum_files_are_refused_with_their_line(self):
        self.write("t/a", b"a")
        top = self.path("t")
        good = self.sums(top)
        digest = good[:64]
        cases = [
            (good + b"\n", 2, b"a blank line"),
            (good + digest + b"  ../a\n", 2, b"a path that leaves the tree"),
            (good + digest + b"  /etc/passwd\n", 2, b"a path that leaves the tree"),
            (good + digest[:63] + b"g  b\n", 2, b"not a line of a SHA-256 checksum file"),
            (good + digest[:60] + b"  b\n", 2, b"not a line of a SHA-256 checksum file"),
            (b"MD5 (a) = 0cc175b9c0f1b6a831c399e269772661\n", 1,
             b"not a line of a SHA-256 checksum file"),
            (good + b"\\" + digest + b"  a\\qb\n", 2, b"not a line of a SHA-256 checksum file"),
            (good + digest + b"  ./a\n", 2, b"a path given twice, or as both a file and a directory"),
            (good + digest + b"  a/b\n", 2,
             b"a path given twice, or as both a file and a directory"),
            (b"# only a comment\n", 2, b"the listing ends before its #tree line"),
        ]
        for sums, line, reason in cases:
            with open(self.path("SUMS"), "wb") as f:
                f.write(sums)
            result = run("--diff", self.path("SUMS"), top)
            self.assertEqual((result.returncode, result.stdout), (20, b""), sums)
            self.assertEqual(result.stderr, b"grovesum: %s:%d: %s\n" % (
                os.fsencode(self.path("SUMS")), line, reason), sums)


class OperandTest(support.TreeTestCase):
    """Operands taken as the user means them."""

    def test_the_operand_table(self):
        self.write("t/a", b"a")
        self.write("t/d/b", b"b")
        top = self.path("t")
        listing = run("--list", top).stdout
        with open(self.path("t.list"), "wb") as f:
            f.write(listing)
        os.symlink(self.path("t.list"), self.path("link.list"))
        dot_sums = subprocess.run("find . -type f | sort | xargs sha256sum", shell=True, cwd=top,
                                  capture_output=True, check=True).stdout
        without_dirs = b"".join(l + b"\n" for l in reference_listing(top, form=1).split(b"\n")[:-1]
                                if not l.startswith(b"#dir "))
        # words, standard input, status, standard output, standard error
        cases = [
            (["--diff", "", top], None, 20, b"", b"grovesum: A: an empty operand, which names nothing\n"),
            (["--diff", top, ""], None, 20, b"", b"grovesum: B: an empty operand, which names nothing\n"),
            (["--list", ""], None, 20, b"", b"grovesum: PATH: an empty operand, which names nothing\n"),
            (["--diff", "-", "-"], listing, 20, b"",
             b"grovesum: standard input: given as both operands, and it can be read only once\n"),
            (["--diff", self.path("link.list"), top], None, 0, b"", b""),
            (["--diff", top, self.path("link.list")], None, 0, b"", b""),
            (["--diff", "-", top], dot_sums, 0, b"", b""),
            (["--diff", "-", top], without_dirs, 20, b"",
             b"grovesum: standard input:2: an entry below a directory, in a listing without "
             b"#dir lines\n"),
            (["--diff", "-", top], listing + b"\n", 20, b"",
             b"grovesum: standard input:%d: a blank line\n" % (listing.count(b"\n") + 1)),
        ]
        for words, given, status, out, err in cases:
            result = fed(*words, given=given) if given is not None else run(*words)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (status, out, err),
                             words)
        # Standard input that never ends, and holds nothing but NULs.
        with open("/dev/zero", "rb") as zero:
            result = run("--diff", "-", top, stdin=zero)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (20, b"", b"grovesum: standard input:1: a NUL character in the listing\n"))


def put_times_back(path, like):
    """touch -r: the modification (and access) time of like, to the
    nanosecond."""
    st = os.stat(like)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))


def same_size_other_content(path):
    with open(path, "rb") as f:
        content = f.read()
    return bytes(b ^ 0x20 for b in content)


def change_contents_times_put_back(t):
    saved = os.path.join(t, "..", "saved")
    shutil.copy2(os.path.join(t, "d1/f1"), saved)
    with open(os.path.join(t, "d1/f1"), "wb") as f:
        f.write(same_size_other_content(saved))
    put_times_back(os.path.join(t, "d1/f1"), saved)


def append(t):
    with open(os.path.join(t, "d1/f2"), "ab") as f:
        f.write(b"more")


def truncate(t):
    os.truncate(os.path.join(t, "d2/f3"), 3)


def replace_by_rename(t):
    # Another file of the same size and times takes the name.
    new = os.path.join(t, "d2/.new")
    with open(new, "wb") as f:
        f.write(same_size_other_content(os.path.join(t, "d2/f4")))
    put_times_back(new, os.path.join(t, "d2/f4"))
    os.rename(new, os.path.join(t, "d2/f4"))


class SinceTest(support.TreeTestCase):
    """--list --since and --diff --quick against a full --list and --diff of
    the tree as it is now, after each kind of change; the bytes read counted
    to show that what did not change is not read."""

    FILES = ["d1/f%d" % i for i in range(1, 9)] + ["d2/f%d" % i for i in range(1, 9)] + ["top"]

    # what is done, what --since may read, what it must read, --diff's lines
    CHANGES = [
        ("nothing", lambda t: None, set(), set(), b""),
        ("contents changed, size and modification time put back",
         change_contents_times_put_back, {"d1/f1"}, {"d1/f1"}, b"M\td1/f1\n"),
        ("appended", append, {"d1/f2"}, {"d1/f2"}, b"M\td1/f2\n"),
        ("truncated", truncate, {"d2/f3"}, {"d2/f3"}, b"M\td2/f3\n"),
        ("replaced by another of the same size and times through a rename", replace_by_rename,
         {"d2/f4"}, {"d2/f4"}, b"M\td2/f4\n"),
        ("moved", lambda t: os.rename(os.path.join(t, "d1/f5"), os.path.join(t, "d2/f5moved")),
         {"d2/f5moved"}, {"d2/f5moved"}, b"R\td1/f5\td2/f5moved\n"),
        ("permissions only", lambda t: os.chmod(os.path.join(t, "d1/f6"), 0o600), {"d1/f6"},
         {"d1/f6"}, b""),
        # Either name of the file may be the one read, and once for both.
        ("a new hard link", lambda t: os.link(os.path.join(t, "d1/f7"), os.path.join(t, "d2/f7link")),
         {"d1/f7", "d2/f7link"}, set(), b"A\td2/f7link\n"),
    ]

    def build(self, top):
        for i, name in enumerate(self.FILES):
            self.write(os.path.join(top, name), b"%s holds %d\n" % (name.encode(), i) * (i + 1))
        self.write(os.path.join(top, "d2/empty"))
        support.add_task_starters(os.path.join(self.dir, top))
        # A file dated within a step of the dates before the listing's walk
        # is read again by design: these are well before it.
        time.sleep(0.3)
        return self.path(top)

    def check_against_full(self, t, old, what, may_read, must_read, lines):
        full = run("--list", t)
        self.assertEqual((full.returncode, full.stderr), (0, b""), what)
        self.assertEqual(full.stdout, reference_listing(t, began_of(full.stdout)), what)
        traced = support.bytes_read_below(t, "--list", "--since", old, t)
        since = traced[1] if traced else run("--list", "--since", old, t)
        self.assertEqual((since.returncode, since.stderr), (0, b""), what)
        self.assertEqual(without_began(since.stdout), without_began(full.stdout), what)
        diff = run("--diff", old, t)
        self.assertEqual((diff.stdout, diff.returncode, diff.stderr),
                         (lines, 1 if lines else 0, b""), what)
        traced_quick = support.bytes_read_below(t, "--diff", "--quick", old, t)
        for operands in [(old, t), (t, old)]:
            quick = run("--diff", "--quick", *operands)
            plain = run("--diff", *operands)
            self.assertEqual((quick.stdout, quick.returncode, quick.stderr),
                             (plain.stdout, plain.returncode, plain.stderr), (what, operands))
        if traced is None:
            return
        for read in (traced[0], traced_quick[0]):
            # Every file that did not change is taken from the listing.
            self.assertEqual({p for p, n in read.items() if n and p not in may_read}, set(),
                             (what, read))
            for path in must_read:
                self.assertEqual(read.get(path), os.path.getsize(os.path.join(t, path)),
                                 (what, read))
            if may_read and not must_read:
                self.assertGreater(sum(read.values()), 0, what)

    def test_each_change_against_a_full_listing(self):
        for what, change, may_read, must_read, lines in self.CHANGES:
            top = "c%d" % self.CHANGES.index((what, change, may_read, must_read, lines))
            t = self.build(top)
            old = self.path(top + ".list")
            listing = run("--list", t)
            self.assertEqual(listing.returncode, 0, listing.stderr)
            with open(old, "wb") as f:
                f.write(listing.stdout)
            change(t)
            self.check_against_full(t, old, what, may_read, must_read, lines)

    def test_an_unchanged_tree_costs_no_open_of_a_plain_file(self):
        # Each file the listing vouches for is taken on its status alone,
        # the empty ones and both names of a hard-linked one among them.
        t = self.build("t")
        os.link(self.path("t", "d1", "f7"), self.path("t", "d2", "f7link"))
        time.sleep(0.3)
        listing = run("--list", t)
        self.assertEqual((listing.returncode, listing.stderr), (0, b""))
        with open(self.path("t.list"), "wb") as f:
            f.write(listing.stdout)
        every = {os.path.relpath(os.path.join(d, n), t)
                 for d, _, names in os.walk(t) for n in names}
        full = support.plain_files_opened_below(t, "--list", t)
        if full is None:
            self.skipTest("strace cannot trace the command here")
        # What the tracing sees: without a listing, every file is opened,
        # but the second name of the linked one need not be: where the
        # first name's digest is in when the walk meets it (always, where
        # the walk is alone), its status by name is all it takes.
        self.assertEqual(full[0] | {"d2/f7link"}, every)
        if support.JOBS == 1:
            self.assertNotIn("d2/f7link", full[0])
        for words in [["--list", "--since", self.path("t.list"), t],
                      ["--diff", "--quick", self.path("t.list"), t],
                      ["--diff", "--quick", t, self.path("t.list")]]:
            opened, result = support.plain_files_opened_below(t, *words)
            self.assertEqual((result.returncode, result.stderr), (0, b""), words)
            self.assertEqual(opened, set(), words)
            if words[0] == "--list":
                self.assertEqual(without_began(result.stdout), without_began(listing.stdout))
            else:
                self.assertEqual(result.stdout, b"", words)

    def test_a_file_changed_within_the_listings_own_step_is_read_again(self):
        t = self.build("t")
        with open(self.path("t", "d1", "f8"), "ab") as f:
            f.write(b"changed late")
        time.sleep(0.3)
        listing = run("--list", t).stdout
        # As if the listing's walk had begun just as the file changed: its
        # status is the same now, and a change in that step could have left
        # it so.
        ctime = os.stat(self.path("t", "d1", "f8")).st_ctime_ns
        racy = listing.replace(b"#began " + began_of(listing), b"#began " + date_text(ctime + 1))
        with open(self.path("racy.list"), "wb") as f:
            f.write(racy)
        self.check_against_full(t, self.path("racy.list"), "racily clean", {"d1/f8"}, {"d1/f8"},
                                b"")

    def test_a_listing_of_the_first_form_is_read_and_trusted_for_nothing(self):
        t = self.build("t")
        first = reference_listing(t, form=1)
        with open(self.path("first.list"), "wb") as f:
            f.write(first)
        full = run("--list", t).stdout
        for words, given in [(["--list", "--since", self.path("first.list"), t], None),
                             (["--list", "--since=-", t], first)]:
            result = fed(*words, given=given) if given else run(*words)
            self.assertEqual((result.returncode, result.stderr), (0, b""), words)
            self.assertEqual(without_began(result.stdout), without_began(full), words)
        for words in [["--diff", self.path("first.list"), t],
                      ["--diff", "--quick", self.path("first.list"), t]]:
            result = run(*words)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""), words)
        traced = support.bytes_read_below(t, "--list", "--since", self.path("first.list"), t)
        if traced:
            self.assertEqual(traced[0], {p: os.path.getsize(os.path.join(t, p))
                                         for p in self.FILES}, "every file read")

    def test_the_real_sha256sum_checks_a_listing_of_this_form(self):
        t = self.build("t")
        listing = run("--list", t).stdout
        self.assertTrue(listing.startswith(b"#grovesum-listing 2\n#began "))
        self.assertIn(b"#status ", listing)
        with open(self.path("t.list"), "wb") as f:
            f.write(listing)
        checked = subprocess.run(["sha256sum", "--strict", "-c", self.path("t.list")], cwd=t,
                                 capture_output=True, timeout=300)
        self.assertEqual((checked.returncode, checked.stderr), (0, b""))
        self.assertEqual(checked.stdout.count(b": OK\n"),
                         len(self.FILES) + 1 + len(support.TASK_STARTERS))

    def test_spoilt_listings_are_refused_with_their_line(self):
        t = self.build("t")
        good = run("--list", t).stdout
        lines = good.split(b"\n")
        first_status = next(i for i, l in enumerate(lines) if l.startswith(b"#status "))
        status = lines[first_status]

        def spoilt(index, line):
            return b"\n".join(lines[:index] + [line] + lines[index + 1:])

        place = b"a #grovesum-listing, #began, #exclude or #status line out of its place"
        cases = [
            (spoilt(0, b"#grovesum-listing 4"), 1,
             b"a listing of a later form than this grovesum reads"),
            (spoilt(1, b"#began 12"), 2, b"not a line of a grovesum listing"),
            (spoilt(first_status, status + b" 9"), first_status + 1,
             b"not a line of a grovesum listing"),
            (spoilt(first_status, status.replace(b"#status ", b"#status 0")), first_status + 1,
             b"not a line of a grovesum listing"),
            (b"\n".join(lines[:first_status + 1] + lines[first_status:]), first_status + 1, place),
            (b"\n".join(lines[:2] + lines[1:]), 3, place),
            (b"\n".join([status] + lines[2:]), 1, place),
        ]
        for listing, line, reason in cases:
            with open(self.path("bad.list"), "wb") as f:
                f.write(listing)
            for words in [["--list", "--since", self.path("bad.list"), t],
                          ["--diff", "--quick", self.path("bad.list"), t],
                          ["--diff", t, self.path("bad.list")]]:
                result = run(*words)
                self.assertEqual((result.returncode, result.stdout), (20, b""), (words, listing))
                self.assertEqual(result.stderr, b"grovesum: %s:%d: %s\n" % (
                    os.fsencode(self.path("bad.list")), line, reason), (words, listing))

    def test_quick_with_two_directories_and_since_with_a_directory(self):
        t = self.build("t")
        for words, err in [
                (["--diff", "--quick", t, t],
                 b"grovesum: --quick needs a listing to compare with, not two directories\n"),
                (["--list", "--since", t, t],
                 b"grovesum: %s: object is not of required type\n" % os.fsencode(t))]:
            result = run(*words)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (20, b"", err),
                             words)

    def test_what_was_taken_is_said_on_a_terminal_only(self):
        t = self.build("t")
        with open(self.path("t.list"), "wb") as f:
            f.write(run("--list", t).stdout)
        append(t)
        quiet = run("--list", "--since", self.path("t.list"), t)
        self.assertEqual((quiet.returncode, quiet.stderr), (0, b""))
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
        with open(self.path("out"), "wb") as out:
            process = subprocess.Popen(
                support.command("--list", "--since", self.path("t.list"), t),
                stdin=subprocess.DEVNULL, stdout=out, stderr=slave)
        os.close(slave)
        shown = support.drain_terminal(master)
        os.close(master)
        self.assertEqual(process.wait(timeout=600), 0, shown)
        with open(self.path("out"), "rb") as out:
            self.assertEqual(without_began(out.read()), without_began(quiet.stdout))
        # The file appended to read, every other file with content taken,
        # and the last line stays.
        said = re.search(rb"\r?(\d+) files, 0 MB read; (\d+) files, 0 MB taken from the "
                         rb"listing\r\n$", shown)
        self.assertTrue(said, shown)
        # Empty files are neither: they have no digest to read or take.
        self.assertEqual((int(said.group(1)), int(said.group(2))), (1, len(self.FILES) - 1), shown)


class BlockedOutputBreakTest(support.TreeTestCase):
    """Ctrl-C while the output is blocked on a real pipe whose reader does
    not read: once the reader drains it, the form ends with its report and
    20, its output whole pieces of what it would have written, and short of
    it."""

    def break_while_blocked(self, words):
        whole = run(*words)
        self.assertGreater(len(whole.stdout), 4 * 65536)
        process = support.start(*words)
        # The pipe fills and nobody reads it: the command is held in a write,
        # or about to be, however slow the machine is to get there.
        deadline = time.time() + 600
        while pipe_holds(process.stdout) < 65536 - 4096 and time.time() < deadline:
            time.sleep(0.01)
        self.assertIsNone(process.poll())
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=600)
        self.assertEqual((process.returncode, err), (20, b"grovesum: ***Break\n"), words)
        self.assertTrue(without_began(whole.stdout).startswith(without_began(out)), words)
        self.assertLess(len(out), len(whole.stdout) // 2, words)
        self.assertTrue(out.endswith(b"\n"), words)

    def test_list_and_diff(self):
        for i in range(6000):
            self.write("many/file-%05d-with-a-long-name-that-fills-the-pipe" % i, b"%d" % i)
        os.makedirs(self.path("none"))
        self.break_while_blocked(["--list", self.path("many")])
        self.break_while_blocked(["--diff", self.path("many"), self.path("none")])


if __name__ == "__main__":
    support.main()
