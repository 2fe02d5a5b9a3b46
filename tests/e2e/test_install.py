#!/usr/bin/env python3
"""Installing and packaging the build: cmake --install puts the command, its
manual page and its bash completion where a POSIX system looks for them, the
page renders without a warning, the installed command prints the build's
digest, and CPack's Debian package holds the same files with the usual
fields. The build directory comes in GROVESUM_BUILD_DIR."""

import os
import shutil
import subprocess
import tempfile

import support
from support import result_line, run, tree_digest

BUILD_DIR = os.environ.get("GROVESUM_BUILD_DIR", "")
CROSS = os.environ.get("GROVESUM_CROSSCOMPILING") == "1"
INSTALLED = ["bin/grovesum", "share/man/man1/grovesum.1",
             "share/bash-completion/completions/grovesum"]


class InstallTest(support.TreeTestCase):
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

    def test_the_three_files_are_where_they_belong(self):
        for relative in INSTALLED:
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, relative)), relative)
        self.assertTrue(os.access(os.path.join(self.prefix, INSTALLED[0]), os.X_OK))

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

    def test_the_completion_offers_directories_and_keywords(self):
        os.makedirs(self.path("photos"))
        os.makedirs(self.path("dir one"))
        self.write("notes", b"a file, never offered")
        script = os.path.join(self.prefix, INSTALLED[2])
        cases = [
            (["grovesum", ""], ["dir\\ one/", "photos/", "PATH=", "V", "VERBOSE"]),
            (["grovesum", "p"], ["photos/", "PATH="]),
            (["grovesum", "PATH=d"], ["PATH=dir\\ one/"]),
            (["grovesum", "ver"], ["VERBOSE"]),
            (["grovesum", "photos", ""], ["V", "VERBOSE"]),
            (["grovesum", "V", ""], ["dir\\ one/", "photos/", "PATH="]),
            (["grovesum", "photos", "V", ""], []),
            (["grovesum", "--"], ["--help", "--version"]),
            (["grovesum", "photos", "--"], []),
        ]
        for words, expected in cases:
            result = subprocess.run(
                ["bash", "-c", 'source "$0"; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
                 '_grovesum; printf "%s\\n" "${COMPREPLY[@]}"', script, *words],
                capture_output=True, cwd=self.dir, timeout=60)
            self.assertEqual(result.stderr, b"", words)
            self.assertEqual(sorted(filter(None, result.stdout.decode().split("\n"))),
                             sorted(expected), words)

    def test_the_debian_package_holds_the_files_with_the_usual_fields(self):
        if CROSS:
            self.skipTest("the target's libraries are unknown to this machine's dpkg, so the "
                          "package's dependencies cannot be found")
        for tool in ["cpack", "dpkg-deb", "dpkg-shlibdeps"]:
            if shutil.which(tool) is None:
                self.skipTest("needs %s to make and read the package" % tool)
        out = self.path("package")
        made = subprocess.run(["cpack", "-G", "DEB", "--config",
                               os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", out],
                              capture_output=True, timeout=600)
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
        self.assertRegex(fields["Maintainer"], r"<.+@.+>")
        self.assertTrue(fields["Description"].startswith("one SHA-256 digest"))


if __name__ == "__main__":
    if not BUILD_DIR:
        raise SystemExit("GROVESUM_BUILD_DIR must name the build directory")
    support.main()
