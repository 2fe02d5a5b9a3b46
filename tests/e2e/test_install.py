#!/usr/bin/env python3
"""Installing and packaging the build: cmake --install puts the command, its
compressed manual page, its bash completion, its copyright and changelog
where a POSIX system looks for them, the copyright grants in Debian's form
the licence that LICENSE states, the page renders without a warning, the
installed command prints the build's digest, the completion completes in an
interactive bash on a terminal as bash calls it, and CPack's Debian package,
built with a maintainer of its own, holds the same files with the usual
fields and passes lintian. The build directory comes in GROVESUM_BUILD_DIR."""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time

import support
from support import result_line, run, tree_digest

BUILD_DIR = os.environ.get("GROVESUM_BUILD_DIR", "")
CROSS = os.environ.get("GROVESUM_CROSSCOMPILING") == "1"
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
INSTALLED = ["bin/grovesum", "share/man/man1/grovesum.1.gz",
             "share/bash-completion/completions/grovesum", "share/doc/grovesum/copyright",
             "share/doc/grovesum/changelog.gz"]
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
PATIENCE = 20  # seconds for a shell to answer a key


class InstalledTestCase(support.TreeTestCase):
    """The build installed into a temporary prefix, once for the class."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="grovesum-install-")
        cls.installed = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix],
                                       capture_output=True, timeout=300)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.assertEqual(self.installed.returncode, 0, self.installed.stderr)


class InstallTest(InstalledTestCase):

    def test_the_files_are_where_they_belong(self):
        for relative in INSTALLED:
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, relative)), relative)
        self.assertTrue(os.access(os.path.join(self.prefix, INSTALLED[0]), os.X_OK))

    def test_the_copyright_file_grants_the_licence_of_the_sources(self):
        # Debian's machine-readable form: paragraphs of fields, a field's
        # further lines indented by one blank, an empty line written " .".
        with open(os.path.join(self.prefix, INSTALLED[3]), encoding="utf-8") as f:
            paragraphs = f.read().split("\n\n")
        fields = []
        for paragraph in paragraphs:
            stanza, name = {}, None
            for line in paragraph.strip("\n").splitlines():
                if line.startswith(" "):
                    stanza[name] += "\n" + ("" if line == " ." else line[1:])
                else:
                    name, value = line.split(":", 1)
                    stanza[name] = value.strip()
            fields.append(stanza)
        self.assertTrue(fields[0]["Format"].startswith("https://www.debian.org/doc/"))
        files = [stanza for stanza in fields if "Files" in stanza]
        self.assertEqual([(stanza["Files"], stanza["License"]) for stanza in files],
                         [("*", "Expat")])
        texts = [stanza["License"] for stanza in fields if set(stanza) == {"License"}]
        self.assertEqual(len(texts), 1, fields)
        name, text = texts[0].split("\n", 1)
        self.assertEqual(name, "Expat")
        # The same holder and year, and word for word the terms of LICENSE.
        with open(os.path.join(SOURCE_DIR, "LICENSE"), encoding="utf-8") as f:
            title, notice, terms = f.read().split("\n\n", 2)
        self.assertEqual(title, "MIT License")
        self.assertEqual(notice, "Copyright (c) " + files[0]["Copyright"])
        self.assertEqual(text, terms.rstrip("\n"))

    def test_the_page_renders_without_a_warning(self):
        if shutil.which("man") is None:
            self.skipTest("needs man (man-db) to render the page")
        page = os.path.join(self.prefix, INSTALLED[1])
        result = subprocess.run(["man", "--warnings", "-l", page], capture_output=True,
                                env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"),
                                timeout=120)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        text = result.stdout.decode()
        for part in ["GROVESUM(1)", "SYNOPSIS", "PATH,V=VERBOSE/S", "EXIT STATUS", "PROGDIR:",
                     "EXAMPLES", "grovesum " + support.project_version()]:
            self.assertIn(part, text)
        self.assertTrue(all(len(line) <= 80 for line in text.splitlines()))

    def test_the_installed_command_prints_the_builds_digest(self):
        self.write("tree/a", b"alpha")
        self.write("tree/sub/b", b"beta")
        installed = run(self.path("tree"), binary=os.path.join(self.prefix, INSTALLED[0]))
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertEqual(installed.stdout, result_line(tree_digest(self.path("tree"))[0].hex()))
        self.assertEqual(installed.stdout, run(self.path("tree")).stdout)

    def test_the_debian_package_holds_the_files_with_the_usual_fields(self):
        if CROSS:
            self.skipTest("the target's libraries are unknown to this machine's dpkg, so the "
                          "package's dependencies cannot be found")
        for tool in ["cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian"]:
            if shutil.which(tool) is None:
                self.skipTest("needs %s to make and check the package" % tool)
        # A package is built as whoever packages it builds it: from the
        # sources, with a maintainer of its own, never the placeholder.
        maintainer = "Ada Byron <ada.byron@example.net>"
        build = self.path("build")
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        for step in [["cmake", "-S", SOURCE_DIR, "-B", build, *generator,
                      "-DCMAKE_BUILD_TYPE=Release", "-DGROVESUM_TESTS=OFF",
                      "-DGROVESUM_PACKAGE_MAINTAINER=" + maintainer],
                     ["cmake", "--build", build]]:
            done = subprocess.run(step, capture_output=True, timeout=600)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        out = self.path("package")
        made = subprocess.run(["cpack", "-G", "DEB", "--config",
                               os.path.join(build, "CPackConfig.cmake"), "-B", out],
                              capture_output=True, timeout=600, cwd=build)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        packages = [name for name in os.listdir(out) if name.endswith(".deb")]
        self.assertEqual(len(packages), 1, packages)
        package = os.path.join(out, packages[0])
        listing = subprocess.run(["dpkg-deb", "-c", package], capture_output=True,
                                 check=True).stdout.decode()
        for relative in INSTALLED:
            self.assertIn("./usr/" + relative, listing)
        fields = {}
        for name in ["Package", "Version", "Section", "Depends", "Maintainer", "Description"]:
            fields[name] = subprocess.run(["dpkg-deb", "-f", package, name], capture_output=True,
                                          check=True).stdout.decode().strip()
        self.assertEqual(fields["Package"], "grovesum")
        self.assertEqual(fields["Version"], support.project_version())
        self.assertEqual(fields["Section"], "utils")
        self.assertRegex(fields["Depends"], r"\blibc6 \(>= ")  # found from the executable
        self.assertEqual(fields["Maintainer"], maintainer)
        self.assertTrue(fields["Description"].startswith("one SHA-256 digest"))
        # No error; the tags left are information about the build's own
        # flags and stripping (hardening-no-bindnow, hardening-no-fortify-
        # functions, binary-has-unneeded-section), never errors or warnings.
        checked = subprocess.run(["lintian", "--tag-display-limit", "0", package],
                                 capture_output=True, timeout=600)
        tags = [line for line in checked.stdout.decode().splitlines() if line[:2] in
                ("E:", "W:")]
        self.assertEqual(tags, [], checked.stdout.decode())
        self.assertIn(checked.returncode, (0, 2), checked.stderr)


class BashScreen:
    """An interactive bash on a terminal of its own (a tmux server of its
    own), started with nothing of the user's: a prompt of '$ ', no inputrc,
    the given PATH, and the completion loaded by the given line."""

    def __init__(self, test, cwd, search_path, load, environment=()):
        self.socket = "grovesum-completion-%d-%d" % (os.getpid(), id(self))
        shell = ["env", "-i", "HOME=" + cwd, "TERM=screen", "INPUTRC=/dev/null",
                 "LC_ALL=C.UTF-8", "PATH=" + search_path, *environment,
                 "bash", "--norc", "--noprofile", "-i"]
        self.tmux("new-session", "-d", "-s", "c", "-x", "150", "-y", "30", "-c", cwd,
                  " ".join(shlex.quote(word) for word in shell))
        test.addCleanup(self.tmux, "kill-server")
        self.type("PS1='$ '; " + load, "Enter")
        self.clear()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              capture_output=True, env=dict(os.environ, LC_ALL="C.UTF-8"),
                              timeout=60).stdout.decode("utf-8", "replace")

    def type(self, text, *keys):
        if text:
            self.tmux("send-keys", "-t", "c", "-l", text)
        if keys:
            self.tmux("send-keys", "-t", "c", *keys)

    def rows(self):
        rows = [row.rstrip() for row in self.tmux("capture-pane", "-p", "-t", "c").split("\n")]
        while rows and not rows[-1]:
            rows.pop()
        return rows

    def wait_for(self, expected):
        """The rows, each word after word with one blank between (a
        listing's columns depend on the width), once they are the expected
        ones, or the last ones seen."""
        deadline = time.time() + PATIENCE
        while True:
            rows = [" ".join(row.split()) for row in self.rows()]
            if rows == expected:
                return rows
            if time.time() > deadline:
                return rows
            time.sleep(0.02)

    def clear(self):
        self.type("", "C-u", "C-l")
        return self.wait_for(["$"])


class CompletionTest(InstalledTestCase):
    """The installed completion in a real interactive bash, as bash calls it
    for keys typed on a terminal: it splits words at '=' and ':' and after an
    open quote, so what it hands the completion is not the shell's words.
    Once loaded by bash-completion's loader from the installed place, as a
    Debian system loads it, and once sourced alone, without bash-completion."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # PROGDIR: below the installed program's directory.
        os.makedirs(os.path.join(cls.prefix, "bin", "extras"))

    def setUp(self):
        super().setUp()
        if shutil.which("tmux") is None:
            self.skipTest("needs tmux for a terminal")
        for name in ["photos", "bdir", "colon:dir"]:
            os.makedirs(self.path(name))
        self.write("alpha dir/inside", b"inside alpha dir")
        self.write("notes", b"a file, never offered")
        # The command found along PATH through a link, as the command finds
        # PROGDIR: itself.
        os.makedirs(self.path("links"))
        os.symlink(os.path.join(self.prefix, "bin", "grovesum"), self.path("links", "grovesum"))
        self.search_path = self.path("links") + ":/usr/bin:/bin"
        self.script = os.path.join(self.prefix, "share", "bash-completion", "completions",
                                   "grovesum")

    def shells(self):
        """The two ways a completion comes to be loaded."""
        shells = [("sourced alone", "source " + shlex.quote(self.script), ())]
        if os.path.isfile(BASH_COMPLETION):
            shells.append(("through bash-completion's loader", "source " + BASH_COMPLETION,
                           ("XDG_DATA_DIRS=" + os.path.join(self.prefix, "share"),)))
        return shells

    # typed, Tab pressed how often, the rows that the terminal then shows
    CASES = [
        ("grovesum PATH=b", 1, ["$ grovesum PATH=bdir/"]),
        ("grovesum path=b", 1, ["$ grovesum path=bdir/"]),
        ("grovesum PATH b", 1, ["$ grovesum PATH bdir/"]),
        ("grovesum b", 1, ["$ grovesum bdir/"]),
        ("grovesum PROGDIR:", 1, ["$ grovesum PROGDIR:extras/"]),
        ("grovesum progdir:e", 1, ["$ grovesum progdir:extras/"]),
        ("grovesum PATH=PROGDIR:", 1, ["$ grovesum PATH=PROGDIR:extras/"]),
        ("grovesum PRO", 1, ["$ grovesum PROGDIR:"]),
        ('grovesum "alpha d', 1, ['$ grovesum "alpha dir/"']),
        ("grovesum 'alpha d", 1, ["$ grovesum 'alpha dir/'"]),
        ("grovesum alpha\\ d", 1, ["$ grovesum alpha\\ dir/"]),
        ("grovesum al", 1, ["$ grovesum alpha\\ dir/"]),
        ('grovesum PATH="alpha d', 1, ['$ grovesum PATH="alpha dir/"']),
        ("grovesum colon:d", 1, ["$ grovesum colon:dir/"]),
        ("grovesum ver", 1, ["$ grovesum VERBOSE"]),
        ("grovesum photos VE", 1, ["$ grovesum photos VERBOSE"]),
        ("grovesum --he", 1, ["$ grovesum --help"]),
        ("grovesum p", 2, ["$ grovesum p", "PATH= PROGDIR: photos/", "$ grovesum p"]),
        ("grovesum --", 2, ["$ grovesum --",
                            "--diff --exclude --exclude-from --help --list --one-file-system "
                            "--version", "$ grovesum --"]),
        ("grovesum --on", 1, ["$ grovesum --one-file-system"]),
        ("grovesum -x ph", 1, ["$ grovesum -x photos/"]),
        ("grovesum --one-file-system photos VE", 1, ["$ grovesum --one-file-system photos VERBOSE"]),
        ("grovesum -x --", 1, ["$ grovesum -x --exclude"]),
        ("grovesum --list --on", 1, ["$ grovesum --list --one-file-system"]),
        ("grovesum --list -x b", 1, ["$ grovesum --list -x bdir/"]),
        ("grovesum --list -x --s", 1, ["$ grovesum --list -x --since"]),
        ("grovesum --diff -x --o", 2, ["$ grovesum --diff -x --o"]),
        ("grovesum --diff --one-file-system notes --q", 1,
         ["$ grovesum --diff --one-file-system notes --quick"]),
        ("grovesum --li", 1, ["$ grovesum --list"]),
        ("grovesum --list b", 1, ["$ grovesum --list bdir/"]),
        ("grovesum --list PRO", 1, ["$ grovesum --list PROGDIR:"]),
        ("grovesum --list no", 2, ["$ grovesum --list no"]),
        ("grovesum --list bdir/ ", 2, ["$ grovesum --list bdir/"]),
        ("grovesum --diff no", 1, ["$ grovesum --diff notes"]),
        ("grovesum --diff notes ph", 1, ["$ grovesum --diff notes photos/"]),
        ("grovesum --diff notes photos/ ", 2, ["$ grovesum --diff notes photos/"]),
        ("grovesum --list --si", 1, ["$ grovesum --list --since"]),
        ("grovesum --list --since no", 1, ["$ grovesum --list --since notes"]),
        ("grovesum --list --since notes b", 1, ["$ grovesum --list --since notes bdir/"]),
        ("grovesum --list bdir/ --si", 1, ["$ grovesum --list bdir/ --since"]),
        ("grovesum --list --since notes --si", 2, ["$ grovesum --list --since notes --si"]),
        ("grovesum --list -- --si", 2, ["$ grovesum --list -- --si"]),
        ("grovesum --list bdir/ -", 2, ["$ grovesum --list bdir/ -", "--exclude --exclude-from --one-file-system --since -x -z",
                                         "$ grovesum --list bdir/ -"]),
        ("grovesum --list -z --si", 1, ["$ grovesum --list -z --since"]),
        ("grovesum --list -z bdir/ --s", 1, ["$ grovesum --list -z bdir/ --since"]),
        ("grovesum --diff --q", 1, ["$ grovesum --diff --quick"]),
        ("grovesum --diff --quick no", 1, ["$ grovesum --diff --quick notes"]),
        ("grovesum --diff notes --quick ph", 1, ["$ grovesum --diff notes --quick photos/"]),
        ("grovesum --diff --quick notes --q", 2, ["$ grovesum --diff --quick notes --q"]),
        ("grovesum --diff --j", 1, ["$ grovesum --diff --json"]),
        ("grovesum --diff notes -", 2, ["$ grovesum --diff notes -",
                                         "- --exclude-from --one-file-system -x",
                                         "--exclude --json --quick -z",
                                         "$ grovesum --diff notes -"]),
        ("grovesum --diff -z notes photos/ ", 2, ["$ grovesum --diff -z notes photos/"]),
        # Of the options, only the rules', which may come again, are left.
        ("grovesum --diff -z --quick -x --", 2, ["$ grovesum --diff -z --quick -x --exclude"]),
        ("grovesum --diff -z --quick -x --exclude", 2, ["$ grovesum --diff -z --quick -x --exclude",
                                                         "--exclude --exclude-from",
                                                         "$ grovesum --diff -z --quick -x --exclude"]),
        ("grovesum --diff -z --quick --exclude x --exclude-from y --j", 2,
         ["$ grovesum --diff -z --quick --exclude x --exclude-from y --j"]),
        ("grovesum V ", 2, ["$ grovesum V", "PATH= PROGDIR: alpha\\ dir/ bdir/ colon:dir/ links/ "
                            "photos/", "$ grovesum V"]),
        ("grovesum photos V ", 2, ["$ grovesum photos V"]),
        ("grovesum photos --", 2, ["$ grovesum photos --"]),
        ("grovesum no", 2, ["$ grovesum no"]),
        ("grovesum --exclude-from no", 1, ["$ grovesum --exclude-from notes"]),
        ("grovesum --exclude x b", 1, ["$ grovesum --exclude x bdir/"]),
        ("grovesum --exclude=x -x photos V ", 2, ["$ grovesum --exclude=x -x photos V"]),
        ("grovesum -x --one", 2, ["$ grovesum -x --one"]),
        ("grovesum -x --exclude-f", 1, ["$ grovesum -x --exclude-from"]),
        ("grovesum --list --exclude-from no", 1, ["$ grovesum --list --exclude-from notes"]),
        ("grovesum --list --exclude b", 2, ["$ grovesum --list --exclude b"]),
        ("grovesum --diff --exclude-f", 1, ["$ grovesum --diff --exclude-from"]),
    ]

    def test_keys_typed_in_an_interactive_bash(self):
        for shell, load, environment in self.shells():
            screen = BashScreen(self, self.dir, self.search_path, load, environment)
            for typed, tabs, expected in self.CASES:
                screen.type(typed, *["Tab"] * tabs)
                self.assertEqual(screen.wait_for(expected), expected, (shell, typed))
                self.assertEqual(screen.clear(), ["$"], (shell, typed))

    def test_a_completed_quoted_name_is_the_right_path(self):
        if support.EMULATOR:
            self.skipTest("the installed command needs the emulator to run")
        expected = tree_digest(self.path("alpha dir"))[0].hex()
        for shell, load, environment in self.shells():
            screen = BashScreen(self, self.dir, self.search_path, load, environment)
            for typed, completed in [('grovesum "alpha d', '$ grovesum "alpha dir/"'),
                                     ("grovesum alpha", "$ grovesum alpha\\ dir/"),
                                     ("grovesum PATH='alpha", "$ grovesum PATH='alpha dir/'")]:
                screen.type(typed, "Tab")
                self.assertEqual(screen.wait_for([completed]), [completed], (shell, typed))
                screen.type("", "Enter")
                rows = screen.wait_for([completed, expected, "$"])
                self.assertEqual(rows, [completed, expected, "$"], (shell, typed))
                screen.clear()


if __name__ == "__main__":
    if not BUILD_DIR:
        raise SystemExit("GROVESUM_BUILD_DIR must name the build directory")
    support.main()
