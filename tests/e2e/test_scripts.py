#!/usr/bin/env python3
"""grovesum --diff -z and --diff --json, as scripts read them: -z's fields
byte for byte as the real git diff --name-status -z writes them for the same
change in a repository, hostile names included; every --json line read by
Python's json module, every name's bytes back exactly, its digests and its
summary checked against hashlib and the plain command; both read from a real
pipe by a shell and a program; and the faults of the options."""

import base64
import fcntl
import hashlib
import json
import os
import pty
import re
import shlex
import shutil
import struct
import subprocess
import tempfile
import termios

import support
from support import run, tree_digest

# Names that a script must get back whole: what breaks a line or a field
# apart, what git and C quote, bytes that are no UTF-8, what a command takes
# for an option, and what acts on a terminal.
HOSTILE = [b"line\nfeed", b"tab\tname", b"back\\slash", b'quote"d', b"bad\xff\xfe",
           b"-leading", b"caf\xc3\xa9", b"  blanks ", b"\x1b[2J", b"cr\rhere", b"plain"]


def git(repo, *words, **kwargs):
    environment = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", HOME=repo, LC_ALL="C")
    return subprocess.run(["git", "-c", "user.name=t", "-c", "user.email=t@t", "-c",
                           "core.autocrlf=false", *words], cwd=repo, env=environment,
                          capture_output=True, check=True, **kwargs).stdout


def git_fields(a, b, scratch):
    """What git diff --name-status -z writes for the change from the tree a
    to the tree b, staged in a repository of its own: a rename as git finds
    it (-M), its score taken off, as grovesum writes none (a move there keeps
    the whole content)."""
    repo = os.path.join(scratch, "repo")
    shutil.copytree(a, repo, symlinks=True)
    git(repo, "init", "-q")
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "a")
    for entry in os.listdir(repo):
        if entry != ".git":
            path = os.path.join(repo, entry)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    shutil.copytree(b, repo, symlinks=True, dirs_exist_ok=True)
    git(repo, "add", "-A")
    out = git(repo, "diff", "--cached", "--name-status", "-z", "-M")
    return re.sub(rb"(^|\0)R100\0", rb"\1R\0", out)


def fields(out):
    """-z's output as records: (letter, path, ...), each path as written."""
    words = out.split(b"\0")
    assert words[-1] == b"", out
    records, i = [], 0
    while i < len(words) - 1:
        count = 3 if words[i] == b"R" else 2
        records.append(tuple(words[i:i + count]))
        i += count
    return records


def put(path, content, mode="wb"):
    with open(path, mode) as f:
        f.write(content)


def digest_of(path):
    """An entry's digest as --json gives it: a file's content's (the empty
    message's for an empty one), a directory's fold, None for a directory
    without entries."""
    if os.path.isdir(path):
        digest, count = tree_digest(path)
        return digest.hex() if count > 0 else None
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def name_of(obj, key):
    """A path's bytes from a --json object: base64's where given, else the
    string's UTF-8; and the string is always the bytes' likeness."""
    if key + "_base64" in obj:
        exact = base64.b64decode(obj[key + "_base64"], validate=True)
        assert not _is_utf8(exact), obj
    else:
        exact = obj[key].encode("utf-8")
    assert obj[key] == exact.decode("utf-8", "replace"), obj
    return exact


def _is_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def strict_json(line):
    """A line as RFC 8259 has it: UTF-8, no raw control character, no lone
    surrogate escaped, no constant that JSON lacks."""
    text = line.decode("utf-8")
    assert not any(ord(c) < 0x20 for c in text), line
    assert not re.search(r"\\u[dD][89a-fA-F]", text), line

    def refuse(constant):
        raise ValueError("not JSON: " + constant)

    return json.loads(text, parse_constant=refuse)


class Trees(support.TreeTestCase):
    def base(self, top):
        for i, name in enumerate(HOSTILE):
            self.write(os.path.join(top, os.fsdecode(name)), b"content %d" % i)
        self.write(os.path.join(top, "sub", "inner"), b"inner")
        self.write(os.path.join(top, "sub", "d\nir\udcff", "kept"), b"kept")

    # what is done to B (its path as bytes)
    CHANGES = [
        ("nothing", lambda b: None),
        ("each hostile name changed",
         lambda b: [put(os.path.join(b, n), b"!", "ab") for n in HOSTILE]),
        ("each hostile name added",
         lambda b: [put(os.path.join(b, n + b".new"), b"new " + n) for n in HOSTILE]),
        ("each hostile name removed", lambda b: [os.remove(os.path.join(b, n)) for n in HOSTILE]),
        ("each hostile name moved",
         lambda b: [os.rename(os.path.join(b, n), os.path.join(b, b"moved " + n))
                    for n in HOSTILE]),
        ("a file below a directory changed",
         lambda b: put(os.path.join(b, b"sub", b"inner"), b"other")),
        ("a file moved into a directory of a hostile name",
         lambda b: os.rename(os.path.join(b, b"plain"),
                             os.path.join(b, b"sub", b"d\nir\xff", b"-x\t"))),
    ]

    def pair(self, what, change):
        a, b = self.path(what, "a"), self.path(what, "b")
        self.base(a)
        self.base(b)
        change(os.fsencode(b))
        return a, b


class ZeroTest(Trees):
    def test_fields_are_those_git_writes(self):
        for what, change in self.CHANGES:
            a, b = self.pair(what, change)
            expected = git_fields(a, b, tempfile.mkdtemp(dir=self.path(what)))
            result = run("--diff", "-z", a, b)
            self.assertEqual((result.returncode, result.stderr), (1 if expected else 0, b""), what)
            self.assertEqual(result.stdout, expected, what)
            # The same lines as the text form, field for field.
            text = run("--diff", a, b)
            self.assertEqual(text.returncode, result.returncode, what)
            self.assertEqual(len(fields(result.stdout)), text.stdout.count(b"\n"), what)

    def test_what_git_has_no_line_for(self):
        """A directory whole, and a file where a directory was: the same
        fields, a directory's path ending in '/', which no name holds."""
        a, b = self.path("a"), self.path("b")
        self.write("a/gone dir/f", b"gone")
        self.write("a/kind", b"file")
        self.write("a/moved dir/f", b"moved")
        self.write("b/kind/inside", b"file")
        self.write("b/new\ndir/f", b"new")
        self.write("b/elsewhere/f", b"moved")
        os.makedirs(self.path("b", "void"))
        result = run("--diff", "-z", a, b)
        self.assertEqual((result.returncode, result.stderr), (1, b""))
        self.assertEqual(fields(result.stdout), [
            (b"D", b"gone dir/"), (b"T", b"kind"), (b"R", b"moved dir/", b"elsewhere/"),
            (b"A", b"new\ndir/"), (b"A", b"void/")])

    def test_a_shell_reads_the_fields_from_a_real_pipe(self):
        """bash's read -d '' takes each field whole, and every path names the
        entry it is on its side."""
        for what, change in self.CHANGES:
            a, b = self.pair(what, change)
            script = r'''
                "$@" | {
                  n=0
                  while IFS= read -r -d '' letter; do
                    IFS= read -r -d '' path
                    case $letter in
                      A) [[ -e $B/$path ]] || echo "no $path in B" ;;
                      R) IFS= read -r -d '' to
                         [[ -e $A/$path && -e $B/$to ]] || echo "no move $path" ;;
                      *) [[ -e $A/$path ]] || echo "no $path in A" ;;
                    esac
                    n=$((n + 1))
                  done
                  echo "$n"
                }
                exit "${PIPESTATUS[0]}"
            '''
            result = subprocess.run(["bash", "-c", script, "reader",
                                     *support.command("--diff", "-z", a, b)],
                                    env=dict(os.environ, A=a, B=b), capture_output=True,
                                    stdin=subprocess.DEVNULL, timeout=600)
            lines = run("--diff", a, b).stdout.count(b"\n")
            self.assertEqual(result.stdout, b"%d\n" % lines, what)
            self.assertEqual((result.returncode, result.stderr), (1 if lines else 0, b""), what)


class JsonTest(Trees):
    def check(self, a, b, out, status, what):
        """Every line is JSON; each difference names entries that are there
        with the digests they have; the summary is last and says what the
        lines and the exit status say."""
        lines = out.split(b"\n")
        self.assertEqual(lines[-1], b"", what)
        objects = [strict_json(line) for line in lines[:-1]]
        for obj in objects:
            self.assertEqual(obj["grovesum_diff"], 1, what)
        *differences, summary = objects
        zero = fields(run("--diff", "-z", a, b).stdout)
        self.assertEqual(len(differences), len(zero), what)
        for obj, record in zip(differences, zero):
            self.assertEqual(obj["type"], "difference", what)
            letter = obj["letter"]
            self.assertEqual(letter.encode(), record[0], what)
            path = name_of(obj, "path")
            kinds = [obj["kind"], obj.get("b_kind", obj["kind"])]
            slash = b"/" if kinds[0] == "directory" else b""
            self.assertEqual(path + slash, record[1], what)
            b_path = path
            if letter == "R":
                b_path = name_of(obj, "b_path")
                self.assertEqual(b_path + slash, record[2], what)
            self.assertEqual("b_kind" in obj, letter == "T", what)
            for side, top, where, kind in [("a", a, path, kinds[0]), ("b", b, b_path, kinds[1])]:
                full = os.path.join(os.fsencode(top), where)
                there = letter != ("A" if side == "a" else "D")
                self.assertEqual(os.path.lexists(full), there, (what, obj))
                self.assertEqual(side + "_digest" in obj, there, (what, obj))
                if there:
                    self.assertEqual(os.path.isdir(full), kind == "directory", (what, obj))
                    self.assertEqual(obj[side + "_digest"], digest_of(full), (what, obj))
        self.assertEqual(summary["type"], "summary", what)
        for side, top in [("a", a), ("b", b)]:
            self.assertEqual(summary[side + "_digest"].encode(), run(top).stdout[:64], what)
        counts = {letter: sum(1 for obj in differences if obj["letter"] == letter)
                  for letter in "MADTRU"}
        self.assertEqual(summary["counts"], counts, what)
        self.assertEqual(summary["differences"], len(differences), what)
        self.assertEqual(summary["answer"], "different" if differences else "same", what)
        self.assertEqual(status, 1 if differences else 0, what)
        return differences

    def test_every_line_is_json_and_every_name_comes_back(self):
        for what, change in self.CHANGES:
            a, b = self.pair(what, change)
            listing = run("--list", a).stdout
            for operands, given in [((a, b), None), (("-", b), listing)]:
                result = run("--diff", "--json", *operands, stdin=None, input=given or b"")
                self.assertEqual(result.stderr, b"", what)
                differences = self.check(a, b, result.stdout, result.returncode, what)
                self.assertEqual(bool(differences), what != "nothing", what)

    def test_a_program_reads_the_lines_from_a_real_pipe(self):
        a, b = self.pair("moved", self.CHANGES[4][1])
        reader = r'''
import base64, json, os, sys
for line in sys.stdin.buffer:
    obj = json.loads(line)
    if obj["type"] == "summary":
        print(obj["answer"], obj["differences"])
        continue
    added = obj["letter"] == "A"
    for key, top in (("path", "B" if added else "A"), ("b_path", "B")):
        if key in obj:
            name = (base64.b64decode(obj[key + "_base64"]) if key + "_base64" in obj
                    else obj[key].encode())
            where = os.path.join(os.fsencode(os.environ[top]), name)
            assert os.path.lexists(where), where
'''
        script = '"$@" | python3 -c "$READER"; exit "${PIPESTATUS[0]}"'
        result = subprocess.run(["bash", "-c", script, "reader",
                                 *support.command("--diff", "--json", a, b)],
                                env=dict(os.environ, A=a, B=b, READER=reader),
                                capture_output=True, stdin=subprocess.DEVNULL, timeout=600)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, b"different %d\n" % len(HOSTILE), b""))

    def test_trees_without_entries(self):
        os.makedirs(self.path("empty"))
        self.write("one/f", b"f")
        result = run("--diff", "--json", self.path("empty"), self.path("one"))
        *lines, summary = [strict_json(line) for line in result.stdout.splitlines()]
        self.assertEqual((summary["a_digest"], summary["b_digest"]),
                         (None, hashlib.sha256(hashlib.sha256(b"f").digest()).hexdigest()))
        self.assertEqual([(o["letter"], o["path"]) for o in lines], [("A", "f")])
        same = run("--diff", "--json", self.path("empty"), self.path("empty"))
        self.assertEqual(same.returncode, 0)
        self.assertEqual(strict_json(same.stdout.rstrip(b"\n"))["answer"], "same")


def listing_records(listing):
    """A -z listing's lines, each without the NUL that ends it; the last
    must end too."""
    records = listing.split(b"\0")
    assert records[-1] == b"", listing[-100:]
    return records[:-1]


class ListingZeroTest(Trees):
    """--list -z: its lines ended by NULs and its names as their bytes, as the
    real coreutils sha256sum --zero writes them; what coreutils checks of it;
    read back by --diff, --since and --quick, through a real pipe."""

    def hostile_tree(self, top):
        return self.write_hostile_tree(top, HOSTILE)

    def test_file_lines_are_those_sha256sum_zero_writes(self):
        top = self.hostile_tree("t")
        listing = run("--list", "-z", top)
        self.assertEqual((listing.returncode, listing.stderr), (0, b""))
        records = listing_records(listing.stdout)
        self.assertEqual(records[0], b"#grovesum-listing 2")
        self.assertRegex(records[1], rb"^#began (0|[1-9][0-9]*)\.[0-9]{9}$")
        files = [r for r in records if not r.startswith(b"#")]
        names = [r.split(b"  ", 1)[1] for r in files]
        self.assertEqual(len(files), 2 * len(HOSTILE) + 1)
        # The real coreutils, given the same files in the same order, writes
        # the very same lines.
        sums = subprocess.run(["sha256sum", "--zero", "--", *names], cwd=top, capture_output=True,
                              check=True).stdout
        self.assertEqual(b"".join(f + b"\0" for f in files), sums)
        # A status line before each file, a directory's line after its
        # entries with its digest, the tree's last, with the plain command's.
        for i, record in enumerate(records[2:-1], 2):
            if not record.startswith(b"#"):
                self.assertTrue(records[i - 1].startswith(b"#status "), record)
            elif record.startswith(b"#dir "):
                digest, name = record[5:].split(b"  ", 1)
                expected, _ = tree_digest(os.path.join(os.fsencode(top), name))
                self.assertEqual(digest, expected.hex().encode(), name)
            else:
                self.assertRegex(record, rb"^#status [0-9]+ [0-9.]+ [0-9.]+ [0-9]+$")
        self.assertEqual(records[-1], b"#tree " + run(top).stdout[:64])
        # No line feed but in the names that hold one.
        self.assertEqual(listing.stdout.count(b"\n"),
                         sum(r.count(b"\n") for r in records if b"line\nfeed" in r))

    def test_what_coreutils_checks_of_it(self):
        top = self.hostile_tree("t")
        listing = run("--list", "-z", top).stdout
        put(self.path("t.list"), listing)
        zero = subprocess.run(["sha256sum", "-c", "-z", "--strict", self.path("t.list")], cwd=top,
                              capture_output=True)
        files = 2 * len(HOSTILE) + 1
        if b"not supported" in zero.stderr:
            # coreutils 9.1 checks no --zero file; with its lines ended by line
            # feeds it checks every file whose name holds none, and says OK.
            self.assertEqual(zero.returncode, 1)
            lines = [r for r in listing_records(listing) if b"line\nfeed" not in r]
            put(self.path("t.lines"), b"".join(r + b"\n" for r in lines))
            checked = subprocess.run(["sha256sum", "-c", "--strict", self.path("t.lines")],
                                     cwd=top, capture_output=True)
            self.assertEqual((checked.returncode, checked.stderr), (0, b""))
            self.assertEqual(checked.stdout.count(b": OK\n"), files - 2, checked.stdout)
            # The check is real: a file changed is found.
            self.write("t/back\\slash", b"changed")
            checked = subprocess.run(["sha256sum", "-c", self.path("t.lines")], cwd=top,
                                     capture_output=True)
            self.assertEqual(checked.returncode, 1)
            self.assertIn(b"back\\slash: FAILED\n", checked.stdout)
        else:
            self.assertEqual((zero.returncode, zero.stderr), (0, b""))
            self.assertEqual(zero.stdout.count(b": OK\0"), files, zero.stdout)

    def test_a_listing_through_a_real_pipe_to_diff_since_and_quick(self):
        a = self.hostile_tree("a")
        b = self.path("b")
        shutil.copytree(a, b, symlinks=True)

        def piped(*words):
            line = "%s | %s" % (shlex.join(support.command("--list", "-z", a)),
                                shlex.join(support.command(*words)))
            return subprocess.run(["sh", "-c", line], capture_output=True)

        same = piped("--diff", "-", b)
        self.assertEqual((same.returncode, same.stdout, same.stderr), (0, b"", b""))
        # --since reads it as it reads the listing without -z, and writes the
        # very listing --list writes, in either ending.
        for words in (["--list"], ["--list", "-z"]):
            since = piped(*words, "--since", "-", a)
            full = run(*words, a)
            self.assertEqual((since.returncode, since.stderr), (0, b""))
            self.assertEqual(re.sub(rb"#began [0-9.]*", b"", since.stdout),
                             re.sub(rb"#began [0-9.]*", b"", full.stdout))
        # What changed, by its name's bytes, in -z's fields.
        put(os.path.join(b, "back\\slash"), b"changed")
        changed = piped("--diff", "-z", "-", b)
        self.assertEqual((changed.returncode, changed.stdout, changed.stderr),
                         (1, b"M\0back\\slash\0", b""))

    def test_hostile_names_come_back_from_the_listing(self):
        for what, change in self.CHANGES:
            a, b = self.pair(what, change)
            listing = self.path(what, "a.list")
            put(listing, run("--list", "-z", a).stdout)
            expected = run("--diff", "-z", a, b)
            self.assertEqual(expected.returncode, 0 if what == "nothing" else 1, what)
            for words in (["--diff", "-z"], ["--diff", "--quick", "-z"]):
                got = run(*words, listing, b)
                self.assertEqual((got.returncode, got.stdout, got.stderr),
                                 (expected.returncode, expected.stdout, b""), (what, words))

    def test_sha256sum_zero_files_are_read(self):
        top = self.hostile_tree("t")
        names = sorted(os.path.relpath(os.path.join(d, f), top).encode("utf-8", "surrogateescape")
                       for d, _, fs in os.walk(top) for f in fs)
        for words in (["--zero"], ["--zero", "--tag"]):
            sums = subprocess.run(["sha256sum", *words, "--", *names], cwd=top,
                                  capture_output=True, check=True).stdout
            result = run("--diff", "-", top, stdin=None, input=sums)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""),
                             words)
        # One line spoilt: refused, its number counted in NUL-ended lines.
        lines = sums.split(b"\0")
        lines[3] = b"x" + lines[3]
        result = run("--diff", "-", top, stdin=None, input=b"\0".join(lines))
        self.assertEqual((result.returncode, result.stdout), (20, b""))
        self.assertEqual(result.stderr,
                         b"grovesum: standard input:4: not a line of a SHA-256 checksum file\n")

    def test_lines_of_the_other_ending_are_refused_with_their_number(self):
        top = self.path("t")
        self.write("t/a", b"a")
        self.write("t/b", b"b")
        zero = listing_records(run("--list", "-z", top).stdout)
        fed = run("--list", top).stdout
        feed = b"a line feed in a listing of NUL-ended lines"
        nul = b"a NUL character in the listing"
        cases = [
            # Its tree's line ended by a line feed, as the listing without -z.
            (b"".join(r + b"\0" for r in zero[:-1]) + zero[-1] + b"\n", len(zero), feed),
            # A status line ended by a line feed.
            (b"".join(r + (b"\n" if i == 2 else b"\0") for i, r in enumerate(zero)), 3, feed),
            # Its first lines ended by NULs, the rest by line feeds.
            (fed.replace(b"\n", b"\0", 3), 4, feed),
            # A line ended by a NUL in the listing without -z.
            (b"".join(r + (b"\0" if i == 2 else b"\n") for i, r in
                      enumerate(fed.split(b"\n")[:-1])), 3, nul),
        ]
        for text, line, reason in cases:
            result = run("--diff", "-", top, stdin=None, input=text)
            self.assertEqual((result.returncode, result.stdout), (20, b""), text)
            self.assertEqual(result.stderr, b"grovesum: standard input:%d: %s\n" % (line, reason))


class TerminalTest(support.TreeTestCase):
    def test_on_a_terminal_no_name_acts_on_it(self):
        """-z shows a name as the console shows it, as the text form does,
        in --diff and in --list; --json escapes what could act, and in an
        8-bit character set every character past ASCII. Standard error stays
        a pipe: nothing there."""
        self.write("a/same", b"same")
        self.write("b/same", b"same")
        self.write(os.fsdecode(b"b/\x1b[2J s\xc5\x9b"), b"new")
        diff = ("--diff", self.path("a"), self.path("b"))
        cases = [
            ("-z", "C", b"A\0?[2J s\xc5?\0"),
            ("--json", "C", b'"path":"\\u001b[2J s\\u015b"'),
        ]
        # An emulated executable may find no UTF-8 locale.
        if support.utf8_locale_works():
            cases += [("-z", "C.UTF-8", b"A\0?[2J s\xc5\x9b\0"),
                      ("--json", "C.UTF-8", b'"path":"\\u001b[2J s\xc5\x9b"')]
        cases = [((diff[0], form) + diff[1:], locale, shown, 1) for form, locale, shown in cases]
        digest = hashlib.sha256(b"new").hexdigest().encode()
        cases += [(("--list", "-z", self.path("b")), "C", digest + b"  ?[2J s\xc5?\0", 0)]
        if support.utf8_locale_works():
            cases += [(("--list", "-z", self.path("b")), "C.UTF-8",
                       digest + b"  ?[2J s\xc5\x9b\0", 0)]
        for words, locale, shown, answer in cases:
            form = words[:2]
            master, slave = pty.openpty()
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
            process = subprocess.Popen(support.command(*words),
                                       stdin=subprocess.DEVNULL, stdout=slave,
                                       stderr=subprocess.PIPE,
                                       env=dict(os.environ, LC_ALL=locale))
            os.close(slave)
            out = support.drain_terminal(master)  # until the command closes its side
            os.close(master)
            _, err = process.communicate(timeout=600)
            self.assertEqual((process.returncode, err), (answer, b""), (form, locale))
            self.assertNotIn(b"\x1b", out, (form, locale))
            self.assertIn(shown, out, (form, locale))


class FaultTest(support.TreeTestCase):
    def test_options_refused_and_output_that_cannot_be_written(self):
        """Refused before anything is read, and nothing written; output
        that fails is the run's fault in each form, as in the text form."""
        self.write("a/f", b"one")
        self.write("b/f", b"two")
        a, b = self.path("a"), self.path("b")
        together = b": -z and --json cannot be given together\n"
        failed = b"grovesum: output could not be written\n"
        cases = [
            (["--diff", "-z", a, b, "--json"], None, b"grovesum: --json" + together),
            (["--diff", "--json", "-z", a, b], None, b"grovesum: -z" + together),
            (["--diff", "-z", "-z", a, b], None, b"grovesum: -z: an option given twice\n"),
            (["--list", "-z", a, "-z"], None, b"grovesum: -z: an option given twice\n"),
            (["--list", "--json", a], None,
             b"grovesum: --json: an option this form has no use for\n"),
            (["--list", "-z", "--json", a], None,
             b"grovesum: --json: an option this form has no use for\n"),
        ] + [(words, where, failed)
             for words in [["--diff", "-z", a, b], ["--diff", "--json", a, b], ["--list", "-z", a]]
             for where in ["full", "closed pipe", "closed"]]
        for words, where, err in cases:
            if where is None:
                result = run(*words)
                self.assertEqual(result.stdout, b"", words)
            else:
                result = support.run_with_output(support.command(*words), where)
            self.assertEqual((result.returncode, result.stderr), (20, err), (words, where))


if __name__ == "__main__":
    support.main()
