#!/usr/bin/env python3
"""The walk with gitignore's rules, judged by git itself: for a table of rule
sets on a tree of awkward names, and for a few hundred random trees and rule
sets, the plain files that the walk keeps (grovesum_exclude_walk, the real
walk on the real host) are exactly those that `git ls-files -o
--exclude-from=FILE` lists in a copy of the tree; patterns the walk refuses
are ones that match nothing in git; and a directory left out is never
reached, neither by the walk nor by its tasks."""

import os
import random
import shutil
import subprocess

import support
from support import JOBS, EMULATOR, command

HELPER = os.environ.get("GROVESUM_EXCLUDE_WALK")

# Names that the rules and the walk must carry through: the bytes that the
# patterns give meanings to, blanks where trailing spaces are dropped,
# UTF-8, a leading dot, letter case.
TREE = [
    b"a.o", b"b.c", b"keep.o", b"build/x.o", b"build/y.c", b"src/build/z.c",
    b"src/a/b/c.txt", b"src/a/c.txt", b"doc/x.txt", b"doc/sub/x.txt",
    b"node_modules/m/index.js", b"node_modules/top.js", b"lib/node_modules/n.js", b".hidden",
    b".config/x",
    b"sp ace", b"trail ", b"#hash", b"!bang", b"back\\slash", b"star*", b"q?", b"[br]",
    b"caf\xc3\xa9", b"CAPS", b"caps", b"dir.txt/f", b"a/b/a/b/f", b"x/y/deep/z",
    b"abc/d/b", b"tab\tname", b"v\x0bv", b"-x", b":colon", b"1digit", b"lone]",
]

RULE_SETS = [
    [b"*.o"],
    [b"*.o", b"!keep.o"],
    [b"!keep.o", b"*.o"],
    [b"build/"],
    [b"/build"],
    [b"build"],
    [b"**/build"],
    [b"src/**"],
    [b"src/**/c.txt"],
    [b"**/b/f"],
    [b"a/**/b"],
    [b"a/**/b/"],
    [b"doc/*.txt"],
    [b"*.txt/"],
    [b"*.txt"],
    [b"node_modules/", b"!node_modules/m/index.js"],
    [b"node_modules/*", b"!node_modules/m/"],
    [b"src/*", b"!src/a"],
    [b"*", b"!*/", b"!*.c"],
    [b"\\#hash", b"\\!bang"],
    [b"sp\\ ace", b"trail\\ "],
    [b"trail   ", b"sp ace  "],
    [b"back\\\\slash", b"star\\*", b"q\\?", b"\\[br]"],
    [b"star*", b"q?", b"[br]"],
    [b"[[:upper:]]*"],
    [b"[[:space:]]*", b"*[[:space:]]*"],
    [b"[[:digit:][:punct:]]*"],
    [b"[!a-z]*"],
    [b"[^.]*"],
    [b"[]]*", b"*[]]"],
    [b"[a-]*"],
    [b"caf?", b"cap?"],
    [b"caf??"],
    [b".*"],
    [b"a**/b"],
    [b"x/**/z"],
    [b"x/*/z", b"x/y/*/z"],
    [b"/*", b"!/src", b"/src/*", b"!/src/a/"],
    [b"-x", b":colon"],
    [b"**"],
    [b"/**/c.txt"],
    [b"*/"],
    [b"CAPS"],
]


class ExcludeTest(support.TreeTestCase):
    def setUp(self):
        super().setUp()
        if HELPER is None:
            self.fail("GROVESUM_EXCLUDE_WALK names no helper: run this suite through ctest")
        if shutil.which("git") is None:
            self.fail("git is the oracle here: tools/install-deps installs it")
        self.home = self.path("home")
        os.makedirs(self.home)

    def make_tree(self, where, paths):
        for relative in paths:
            full = os.path.join(os.fsencode(where), relative)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(relative)

    def write_rules(self, lines, name="rules", ending=b"\n"):
        rules = os.path.join(self.dir, name)
        with open(rules, "wb") as f:
            f.write(b"".join(line + ending for line in lines))
        return rules

    def walked(self, rules, top, jobs=JOBS):
        """The helper's run: its exit status, the files kept, its errors."""
        done = subprocess.run(command("--kept", rules, top, str(jobs), binary=HELPER),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
        return done.returncode, sorted(done.stdout.split(b"\0")[:-1]), done.stderr

    def git_kept(self, rules, top):
        """What git keeps of a copy of top, its repository new and empty."""
        copy = os.path.join(self.dir, "git-copy")
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(top, copy, symlinks=True)
        environment = {"PATH": os.environ["PATH"], "HOME": self.home, "LC_ALL": "C",
                       "GIT_CONFIG_NOSYSTEM": "1"}
        subprocess.run(["git", "init", "-q", copy], env=environment, check=True,
                       capture_output=True)
        done = subprocess.run(
            ["git", "-c", "core.quotePath=false", "-c", "core.excludesFile=/dev/null",
             "ls-files", "-z", "-o", "--exclude-from=" + rules],
            cwd=copy, env=environment, check=True, capture_output=True)
        return sorted(done.stdout.split(b"\0")[:-1])

    def assertKeepsAsGit(self, lines, top, what, ending=b"\n"):
        rules = self.write_rules(lines, ending=ending)
        status, kept, errors = self.walked(rules, top)
        self.assertEqual((status, errors), (0, b""), what)
        self.assertEqual(kept, self.git_kept(rules, top), what)
        return kept

    def test_a_table_of_rule_sets(self):
        top = self.path("tree")
        self.make_tree(top, TREE)
        everything = sorted(TREE)
        for lines in RULE_SETS:
            kept = self.assertKeepsAsGit(lines, top, lines)
            # No rule set here that leaves nothing out, or everything.
            self.assertNotEqual(kept, everything, lines)
        self.assertEqual(self.assertKeepsAsGit([b"# nothing", b"", b"   ", b"#hash", b"!bang"], top,
                                                  "none"), everything)
        # Lines as Windows ends them, and a byte order mark before the first.
        for ending in (b"\r\n", b"  \r\n"):
            self.assertKeepsAsGit([b"\xef\xbb\xbf*.o", b"!keep.o", b"build/"], top, ending,
                                  ending=ending)

    def test_patterns_refused_match_nothing_in_git(self):
        top = self.path("tree")
        self.make_tree(top, TREE + [b"[abc", b"a[", b"foo\\", b"foo", b"[[:foo:]]", b"[!]", b"!"])
        for pattern, code in [(b"[abc", 1040), (b"a[", 1040), (b"[!]", 1040),
                              (b"[[:foo:]]", 1041), (b"foo\\", 1042), (b"!", 1043),
                              (b"/", 1043), (b"a//b", 1043)]:
            rules = self.write_rules([b"*.c", pattern])
            status, kept, errors = self.walked(rules, top)
            self.assertEqual((status, kept), (20, []), pattern)
            self.assertEqual(errors, b"%s:2: fault %d\n" % (os.fsencode(rules), code))
            # In git the pattern leaves out nothing that *.c alone keeps.
            self.assertEqual(self.git_kept(rules, top),
                             self.git_kept(self.write_rules([b"*.c"], name="alone"), top),
                             pattern)

    def test_random_trees_and_rule_sets(self):
        chooser = random.Random(20270102)
        telling = 0  # the cases that leave some files out and keep others
        for case in range(300):
            top = self.path("random")
            shutil.rmtree(top, ignore_errors=True)
            paths = random_tree(chooser)
            self.make_tree(top, paths)
            lines = [random_pattern(chooser, paths) for _ in range(chooser.randint(1, 6))]
            kept = self.assertKeepsAsGit(lines, top, "case %d: %r" % (case, lines))
            telling += 0 < len(kept) < len(paths)
        self.assertGreater(telling, 200)

    def git_kept_given(self, patterns, files, top):
        """What git keeps with patterns (--exclude) over files (--exclude-from)."""
        copy = os.path.join(self.dir, "git-copy")
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(top, copy, symlinks=True)
        environment = {"PATH": os.environ["PATH"], "HOME": self.home, "LC_ALL": "C",
                       "GIT_CONFIG_NOSYSTEM": "1"}
        subprocess.run(["git", "init", "-q", copy], env=environment, check=True,
                       capture_output=True)
        words = [b"--exclude=" + p for p in patterns] + [b"--exclude-from=" + os.fsencode(f)
                                                         for f in files]
        done = subprocess.run(
            [b"git", b"-c", b"core.excludesFile=/dev/null", b"ls-files", b"-z", b"-o", *words],
            cwd=copy, env=environment, check=True, capture_output=True)
        return sorted(done.stdout.split(b"\0")[:-1])

    def test_the_command_line_keeps_what_git_keeps_in_every_form(self):
        """--exclude over --exclude-from, each in its order, as git ls-files
        takes them: the files of --list, and the plain digest against a copy
        that holds only them, and --diff of the two trees finding nothing."""
        top = self.path("tree")
        self.make_tree(top, TREE)
        first = self.write_rules([b"*.o", b"build/", b"!src/build/"], name="first")
        second = self.write_rules([b"node_modules/", b"!keep.o", b"doc/*"], name="second")
        cases = [
            ([b"*.c"], []),
            ([b"!keep.o"], [first]),
            ([b"keep.o", b"!*.o"], [first]),
            ([], [first, second]),
            ([], [second, first]),
            ([b"!doc/x.txt", b"#hash", b"trail "], [second]),
        ]
        for patterns, files in cases:
            what = (patterns, files)
            words = [w for p in patterns for w in (b"--exclude", p)]
            words += [os.fsencode(w) for f in files for w in ("--exclude-from", f)]
            expected = self.git_kept_given(patterns, files, top)
            self.assertTrue(0 < len(expected) < len(TREE), what)
            listing = support.run("--list", *words, top)
            self.assertEqual((listing.returncode, listing.stderr), (0, b""), what)
            # A name with a backslash is the one escape the tree needs.
            listed = sorted(
                line.split(b"  ", 1)[1].replace(b"\\\\", b"\\") if line.startswith(b"\\")
                else line.split(b"  ", 1)[1]
                for line in listing.stdout.split(b"\n") if line and not line.startswith(b"#"))
            kept_copy = self.path("kept")
            shutil.rmtree(kept_copy, ignore_errors=True)
            self.make_tree(kept_copy, [p for p in TREE if p in expected])
            self.assertEqual(listed, sorted(p for p in TREE if p in expected), what)
            plain = support.run(*words, top)
            self.assertEqual((plain.returncode, plain.stderr), (0, b""), what)
            self.assertEqual(plain.stdout, support.run(kept_copy).stdout, what)
            # The files are the same; a directory whose entries are all left
            # out is still one, which the copy lacks.
            diff = support.run("--diff", *words, top, kept_copy)
            self.assertIn(diff.returncode, (0, 1), what)
            self.assertEqual(diff.stderr, b"", what)
            for line in diff.stdout.splitlines():
                self.assertTrue(line.startswith(b"D\t") and line.endswith(b"/"), (what, line))

    def test_a_listing_keeps_its_rules(self):
        """--list writes its rules, sha256sum still checks it, --diff of it
        and the tree walks by them, --since keeps them; a mix is refused."""
        top = self.path("tree")
        self.make_tree(top, TREE)
        rules = self.write_rules([b"*.o", b"build/", b"!src/build/"], name="rules")
        listing = support.run("--list", "--exclude", "node_modules", "--exclude-from", rules, top)
        self.assertEqual((listing.returncode, listing.stderr), (0, b""))
        lines = listing.stdout.split(b"\n")
        self.assertEqual(lines[2:6], [b"#exclude *.o", b"#exclude build/", b"#exclude !src/build/",
                                      b"#exclude node_modules"])
        listed = self.path("listed")
        with open(listed, "wb") as f:
            f.write(listing.stdout)
        check = subprocess.run(["sha256sum", "-c", "--strict", "--quiet", listed], cwd=top,
                               capture_output=True)
        self.assertEqual((check.returncode, check.stderr), (0, b""))
        for words in ([listed, top], [top, listed], ["--quick", listed, top]):
            done = support.run("--diff", *words)
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""), words)
        # What the rules leave out changes nothing; what they keep does.
        with open(os.path.join(top, "build", "x.o"), "ab") as f:
            f.write(b"more")
        with open(os.path.join(top, "b.c"), "ab") as f:
            f.write(b"more")
        done = support.run("--diff", listed, top)
        self.assertEqual((done.returncode, done.stdout), (1, b"M\tb.c\n"))
        since = support.run("--list", "--since", listed, top)
        self.assertEqual((since.returncode, since.stderr), (0, b""))
        self.assertEqual(since.stdout.split(b"\n")[2:6], lines[2:6])
        self.assertNotIn(b"build/x.o", since.stdout)
        plain = support.run("--list", top).stdout
        plain_listed = self.path("plain-listed")
        with open(plain_listed, "wb") as f:
            f.write(plain)
        given_twice = ("the listing holds rules of its own: --exclude and --exclude-from cannot "
                       "be given as well")
        for words, report in [
                (["--diff", "--exclude", "x", listed, top], "%s: %s" % (listed, given_twice)),
                (["--list", "--since", listed, "--exclude-from", rules, top],
                 "%s: %s" % (listed, given_twice)),
                (["--diff", listed, plain_listed],
                 "the two listings were made with different rules"),
                (["--diff", "--exclude", "x", plain_listed, plain_listed],
                 "--exclude: an option this form has no use for")]:
            done = support.run(*words)
            self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                             (20, b"", "grovesum: %s\n" % report), words)

    def test_bad_rules_are_named_before_anything_is_walked(self):
        top = self.path("tree")
        self.make_tree(top, [b"a"])
        bad = self.write_rules([b"*.o", b"[x"], name="bad")
        missing = os.path.join(self.dir, "missing")
        cases = [
            (["--exclude-from", missing, top], "--exclude-from %s: object not found" % missing),
            (["--exclude-from=" + bad, top],
             "--exclude-from %s:2: a pattern that cannot match: an unterminated [" % bad),
            (["--exclude", "a[", top], "--exclude a[: a pattern that cannot match: an unterminated ["),
            (["--exclude"], "--exclude: an option without the value that must follow it"),
            (["-x", "--one-file-system", top], "--one-file-system: an option given twice"),
            (["--exclude", "x", "--quick", top], "--quick: an option this form has no use for"),
        ]
        for form in ([], ["--list"], ["--diff", top]):
            for words, report in cases:
                # The forms' own -x is theirs; --diff has a use for --quick.
                if form and (words[0] == "-x" or (form[0] == "--diff" and "--quick" in words)):
                    continue
                done = support.run(*form, *words)
                what = (form, words)
                self.assertEqual(done.returncode, 20, what)
                self.assertEqual(done.stdout, b"", what)
                self.assertEqual(done.stderr.decode(), "grovesum: %s\n" % report, what)

    def test_a_directory_left_out_is_never_reached(self):
        """The walk and its tasks, traced: no call names what is left out."""
        if EMULATOR or shutil.which("strace") is None:
            self.skipTest("needs strace on the host itself")
        top = self.path("traced")
        paths = []
        for level in range(8):
            paths += [b"l%d/f%02d.c" % (level, i) for i in range(30)]
            # Listed early in each directory, and the first of some, where
            # a task goes on down its chain.
            paths += [b"l%d/aa-out/inner-out/f.c" % level, b"l%d/b/zz-out.o" % level]
            paths += [b"l%d/b/c/f.c" % level]
        paths += [b"aa-out/f.c"]
        self.make_tree(top, paths)
        rules = self.write_rules([b"*-out/", b"*.o"])
        log = self.path("trace")
        # LeakSanitizer cannot work under a tracer; the other cases check leaks.
        environment = dict(os.environ)
        environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        done = subprocess.run(
            ["strace", "-f", "-q", "-s", "256", "-o", log,
             *command("--kept", rules, top, str(JOBS), binary=HELPER)],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=600, env=environment)
        self.assertEqual(done.returncode, 0, done.stderr)
        kept = sorted(done.stdout.split(b"\0")[:-1])
        self.assertEqual(kept, self.git_kept(rules, top))
        with open(log, "rb") as f:
            traced = f.read()
        if b"+++ exited" not in traced:
            self.skipTest("the host refuses to trace")
        self.assertIn(b'"l0"', traced)  # the calls name the entries they reach
        for line in traced.splitlines():
            for name in (b"aa-out", b"inner-out", b"zz-out"):
                self.assertNotIn(name, line)
        if JOBS > 1:
            self.assertIn(b"CLONE_THREAD", traced)


# Pieces of random names: the bytes the patterns give meanings to, blanks,
# UTF-8, leading dots, names alike but for their case or end.
PIECES = ["a", "b", "ab", "x.o", "y.c", ".d", "sp ace", "[x]", "*", "!n", "#c", "\\b", "q?",
          "\u00e9", "\u00fc.txt", "build", "node_modules", " lead", "end ", "A", "a-b", "1",
          "v\x0bv", "t\tt"]
SPECIAL = b"*?[\\"


def random_name(chooser):
    return "".join(chooser.choice(PIECES) for _ in range(chooser.randint(1, 2))).encode()


def random_tree(chooser):
    directories = [b""]
    files = set()
    for _ in range(chooser.randint(5, 30)):
        path = chooser.choice(directories) + random_name(chooser)
        if path in files or path + b"/" in directories:
            continue
        if chooser.random() < 0.3:
            directories.append(path + b"/")
        else:
            files.add(path)
    # A directory without files is nothing to either side: give each one.
    for directory in directories[1:]:
        if not any(p.startswith(directory) for p in files):
            files.add(directory + b"f")
    return sorted(files)


def escaped(name):
    out = b""
    for i, byte in enumerate(name):
        c = bytes([byte])
        if c in SPECIAL or (i == 0 and c in b"!#") or (i == len(name) - 1 and c == b" "):
            out += b"\\"
        out += c
    return out


def wildcarded(chooser, name):
    """A pattern for a name: itself, escaped or as it is (its bytes may be
    wildcards then), or with wildcards in the place of some of its bytes."""
    form = chooser.randrange(6)
    if form == 0:
        return name if b"\\" not in name[-1:] and name.count(b"[") == name.count(b"]") else \
            escaped(name)
    if form == 1:
        return b"*" + escaped(name[chooser.randrange(len(name)):])
    out = b""
    for i, byte in enumerate(name):
        c = bytes([byte])
        roll = chooser.random()
        if roll < 0.12:
            out += b"?"
        elif roll < 0.2:
            out += b"*"
        elif roll < 0.28 and c not in b"]\\-!^[":
            other = bytes([chooser.choice(b"abxyz.-")])
            negate = chooser.choice([b"", b"!", b"^"])
            inside = c + other if not negate else other
            out += b"[" + negate + inside + b"]"
        elif roll < 0.32:
            out += chooser.choice([b"[[:alpha:]]", b"[[:digit:]]", b"[[:space:]]",
                                   b"[[:punct:]]", b"[!a-m]", b"[a-z.]", b"[[:upper:][:lower:]]"])
        else:
            out += escaped(c) if (c in SPECIAL or c == b" " or i == 0 and c in b"!#") else c
    return out


def random_pattern(chooser, paths):
    path = chooser.choice(paths)
    parts = path.split(b"/")
    # Some part of the path: its last name, a directory of it, or more.
    start = chooser.randrange(len(parts))
    end = chooser.randrange(start, len(parts)) + 1
    chosen = [wildcarded(chooser, p) for p in parts[start:end]]
    shape = chooser.randrange(7)
    if shape == 0 and len(chosen) > 1:
        chosen.insert(chooser.randrange(1, len(chosen)), b"**")
    elif shape == 1:
        chosen.insert(0, b"**")
    elif shape == 2 and end < len(parts):
        chosen.append(b"**")
    pattern = b"/".join(chosen)
    if chooser.random() < 0.25 and start == 0:
        pattern = b"/" + pattern
    if chooser.random() < 0.2:
        pattern += b"/"
    if chooser.random() < 0.25:
        pattern = b"!" + pattern
    if chooser.random() < 0.05:
        pattern = b"#" + pattern
    return pattern


if __name__ == "__main__":
    support.main()
