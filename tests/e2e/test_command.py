#!/usr/bin/env python3
"""The grovesum executable on real directories, checked against an independent
reference of the digest rule built on hashlib."""

import hashlib
import os
import re
import shlex
import shutil
import signal
import subprocess

import support
from support import (make_sparse, progress_line, result_line, run, run_with_output, tree_digest,
                     wait_until_open)


class CommandTest(support.TreeTestCase):
    def expect_digest(self, top, *args):
        result = run(top, *args)
        digest, count = tree_digest(top)
        self.assertGreater(count, 0)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        self.assertTrue(result.stdout.endswith(result_line(digest.hex())), result.stdout[-100:])
        return result

    def test_mixed_tree_matches_the_reference(self):
        self.write("a.txt", b"alpha")
        self.write("B.txt", b"capital")
        self.write("with space/name with space", b"spaces")
        self.write("b:/a:b", b"colons")
        self.write(os.fsdecode(b"caf\xc3\xa9/\xff\xfe raw bytes"), b"non-ascii")
        self.write("empty-file")
        os.makedirs(self.path("empty-dir"))
        self.write("only-empty/nothing")
        os.symlink("a.txt", self.path("link-to-file"))
        os.symlink(self.dir, self.path("loop"))
        os.mkfifo(self.path("fifo"))
        result = self.expect_digest(self.dir)
        self.assertEqual(len(result.stdout), 78)

    def test_names_and_links_do_not_enter_the_digest(self):
        self.write("one/x", b"same")
        self.write("two/renamed", b"same")
        os.symlink("renamed", self.path("two", "link"))
        self.assertEqual(run(self.path("one")).stdout, run(self.path("two")).stdout)
        self.write("two/x", b"other")
        self.assertNotEqual(run(self.path("one")).stdout, run(self.path("two")).stdout)

    def test_trailing_slash_and_a_link_to_the_top_give_the_same_digest(self):
        self.write("top/a", b"a")
        self.write("top/sub/b", b"b")
        os.symlink("top", self.path("via-link"))
        expected = self.expect_digest(self.path("top")).stdout
        self.assertEqual(run(self.path("top") + "/").stdout, expected)
        self.assertEqual(run(self.path("via-link")).stdout, expected)

    def test_only_empty_entries_print_the_digest_of_the_empty_message(self):
        self.write("empty")
        os.makedirs(self.path("dir"))
        self.assertEqual(run(self.dir).stdout, result_line(hashlib.sha256(b"").hexdigest()))

    def test_no_files_found(self):
        os.makedirs(self.path("empty"))
        self.write("file", b"x")
        os.makedirs(self.path("links"))
        os.symlink("../file", self.path("links", "l"))
        for top in ["empty", "missing", "file", "links"]:
            result = run(self.path(top))
            self.assertEqual(result.returncode, 0, top)
            self.assertEqual(result.stdout, b"No files found in path " + os.fsencode(self.path(top)) + b"\n")

    def test_verbose_names_every_node_on_one_rewritten_line(self):
        self.write("d/b", b"b")
        self.write("d/a/x", b"x")
        top = self.path("d")
        digest, _ = tree_digest(top)
        expected = (progress_line(top) + progress_line(top + "/a") + progress_line(top + "/a/x") +
                    progress_line(top + "/b") + result_line(digest.hex()))
        for switch in ["VERBOSE", "V", "verbose"]:
            result = run(top, switch)
            self.assertEqual(result.stdout, expected, switch)
        self.assertEqual(len(progress_line(top)), 85)

    def test_bad_command_lines(self):
        cases = [(["a", "b"], b"grovesum: wrong number of arguments\n"),
                 (["PATH"], b"grovesum: value after keyword missing\n"),
                 (["V=1"], b"grovesum: wrong number of arguments\n")]
        for words, message in cases:
            result = run(*words)
            self.assertEqual(result.returncode, 20, words)
            self.assertEqual(result.stdout, b"", words)
            self.assertEqual(result.stderr, message, words)

    def test_question_mark_reads_the_arguments_from_standard_input(self):
        self.write("q/a", b"a")
        result = subprocess.run(support.command("?"), input=os.fsencode(self.path("q")) + b" V\n",
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith(b"PATH,V=VERBOSE/S: Hashing "))

    def test_missing_path_hashes_the_program_directory(self):
        binary = shutil.copy(support.BINARY, self.path("grovesum"))
        self.write("data", b"beside the program")
        result = run(binary=binary)
        digest, _ = tree_digest(self.dir)
        self.assertEqual(result.stdout, result_line(digest.hex()))
        self.assertEqual(run("", binary=binary).stdout, result.stdout)
        self.assertEqual(run("PROGDIR:data/..", binary=binary).returncode, 0)

    def test_paths_at_the_limit_and_one_past_it(self):
        # Nested directories whose deepest file's full path has exactly 1023
        # characters; one more character is refused.
        base = self.path("deep")
        remaining = 1023 - len(base) - 1
        parts = []
        while remaining > 200:
            parts.append("d" * 199)
            remaining -= 200
        parts.append("f" * remaining)
        deepest = os.path.join(base, *parts)
        self.assertEqual(len(deepest), 1023)
        os.makedirs(os.path.dirname(deepest))
        with open(deepest, "wb") as f:
            f.write(b"deep")
        self.expect_digest(base)
        os.rename(deepest, deepest + "g")
        result = run(base)
        self.assertEqual(result.returncode, 20)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, b"grovesum: path or argument line too long\n")
        # With V the lines of what was reached before the path too long come
        # first, as the walk met them; no result line follows them.
        verbose = run(base, "V")
        self.assertEqual(verbose.returncode, 20)
        self.assertEqual(verbose.stderr, b"grovesum: path or argument line too long\n")
        lines = [verbose.stdout[i:i + 85] for i in range(0, len(verbose.stdout), 85)]
        self.assertEqual(len(verbose.stdout), 85 * len(parts))
        self.assertEqual(lines[0], progress_line(base))
        self.assertTrue(all(line.startswith(b"Hashing ") and line.endswith(b"\r")
                            for line in lines), lines)
        long_path = run("/" + "x" * 1023)
        self.assertEqual(long_path.returncode, 20)
        self.assertEqual(long_path.stderr, b"grovesum: path or argument line too long\n")

    def test_file_over_two_gib_is_hashed_in_full(self):
        make_sparse(self.path("big", "sparse"), (1 << 31) + 4096, tail=b"tail!")
        self.expect_digest(self.path("big"))

    def test_ctrl_c_while_a_large_file_is_read(self):
        big = self.path("big", "sparse")
        make_sparse(big, 64 << 30)
        process = support.start(self.path("big"))
        self.assertTrue(wait_until_open(process, big))
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 0, err)
        self.assertEqual(out, result_line("Aborted"))

    def test_version_tag_is_in_the_program_image(self):
        with open(support.BINARY, "rb") as f:
            self.assertIn(b"$VER: grovesum %s [m68k-amigaos] (10.03.2012)" %
                          support.project_version().encode(), f.read())


class OptionsTest(support.TreeTestCase):
    """--help, -h and --version, which a POSIX user tries first."""

    def test_alone_they_are_answered_on_standard_output(self):
        usage = run("--help")
        self.assertEqual((usage.returncode, usage.stderr), (0, b""))
        self.assertTrue(usage.stdout.startswith(b"Usage: grovesum [-x] [PATH] [V|VERBOSE]\n"))
        for part in [b"PATH,V=VERBOSE/S", b"PROGDIR:", b"VERBOSE", b"  ?  ", b"./NAME",
                     b"No files found in path PATH", b"Aborted", b"status 0", b"status 20"]:
            self.assertIn(part, usage.stdout)
        self.assertTrue(all(len(line) < 80 for line in usage.stdout.split(b"\n")))
        self.assertEqual(run("-h").stdout, usage.stdout)
        version = run("--version")
        self.assertEqual((version.returncode, version.stderr), (0, b""))
        self.assertEqual(version.stdout, b"grovesum %s\n" % support.project_version().encode())

    def test_beside_another_word_they_are_paths(self):
        self.write("--help/x", b"a directory of that name")
        digest = result_line(tree_digest(self.path("--help"))[0].hex())
        cases = [
            (["--help", "V"], 0, progress_line("--help") + progress_line("--help/x") + digest, b""),
            (["PATH", "--version"], 0, b"No files found in path --version\n", b""),
            (["./--help"], 0, digest, b""),
            (["PATH=--help"], 0, digest, b""),
            (["--version", "--help"], 20, b"", b"grovesum: wrong number of arguments\n"),
        ]
        for words, status, out, err in cases:
            result = run(*words, cwd=self.dir)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (status, out, err),
                             words)

    def test_usage_that_cannot_be_written_is_a_failure(self):
        # A full disk, a pipe whose reader is gone (never a death by SIGPIPE)
        # and a closed descriptor, for each option.
        for option in ["--help", "-h", "--version"]:
            for where in ["full", "closed pipe", "closed"]:
                result = run_with_output(support.command(option), where)
                self.assertEqual(result.returncode, 20, (option, where))
                self.assertEqual(result.stderr, b"grovesum: output could not be written\n",
                                 (option, where))


class NamesShownSafelyTest(support.TreeTestCase):
    """Off a terminal every progress line keeps its 85 bytes; what would break
    a line apart (C0 controls and DEL) is shown as '?', and every other byte
    stays as it is, whatever the locale: a script reads what the tree holds.
    On a terminal (test_terminal.py) C1 controls and bytes that are no UTF-8
    are shown as '?' too."""

    # name, shown off a terminal in every locale
    NAMES = [
        (b"\x1b[2J\x1b[Hfake\x1b[8m", b"?[2J?[Hfake?[8m"),
        (b"bell\x07cr\rlf\ndel\x7f", b"bell?cr?lf?del?"),
        (b"c1\xc2\x9b2J", b"c1\xc2\x9b2J"),
        (b"caf\xc3\xa9", b"caf\xc3\xa9"),
        (b"latin\xe9", b"latin\xe9"),
        ("\u041f\u0440\u0438\u0432\u0435\u0442\u20ac".encode(),
         "\u041f\u0440\u0438\u0432\u0435\u0442\u20ac".encode()),
    ]

    def locales(self):
        return ["C"] + (["C.UTF-8"] if support.utf8_locale_works() else [])

    def test_only_what_breaks_a_line_is_replaced(self):
        top = self.path("t")
        for name, _ in self.NAMES:
            self.write(os.path.join(top, os.fsdecode(name)), name)
        digest = result_line(tree_digest(top)[0].hex())
        expected = progress_line(top) + b"".join(
            progress_line(os.fsencode(top) + b"/" + shown)
            for _, shown in sorted(self.NAMES))
        for locale in self.locales():
            result = run(top, "V", env=dict(os.environ, LC_ALL=locale))
            self.assertEqual(result.stdout, expected + digest, locale)

    def test_the_path_of_no_files_found_is_shown_the_same_way(self):
        for path, shown in [(b"\x1b]0;title\x07", b"?]0;title?"),
                            (b"plain/caf\xc3\xa9", b"plain/caf\xc3\xa9")] + self.NAMES:
            for locale in self.locales():
                result = run(os.fsdecode(path), env=dict(os.environ, LC_ALL=locale))
                self.assertEqual(result.stdout, b"No files found in path " + shown + b"\n",
                                 (locale, path))


SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def console_blocks(markdown):
    """The ```console blocks of a Markdown text, each a list of lines."""
    return [block.split("\n") for block in
            re.findall(r"^```console\n(.*?)^```$", markdown, re.MULTILINE | re.DOTALL)]


def page_examples(page):
    """The example blocks (.nf to .fi) of the manual page's EXAMPLES, with
    the page's escapes read back as the text they stand for."""
    section = page[page.index(".SH EXAMPLES"):]
    section = section[:section.index("\n.SH ", 1)]
    blocks = re.findall(r"^\.nf\n(.*?)^\.fi$", section, re.MULTILINE | re.DOTALL)
    text = {r"\-": "-", r"\(aq": "'", r"\(dq": '"', r"\e": "\\", r"\&": ""}
    return [re.sub(r"\\(-|\(aq|\(dq|e|&)", lambda m: text[m.group(0)], block).split("\n")
            for block in blocks]


def commands_and_outputs(block):
    """A session's lines as (command, output lines): '$ ' starts a command,
    '> ' goes on with it, and what follows until the next is its output."""
    steps = []
    for line in block:
        if line.startswith("$ "):
            steps.append([line[2:], []])
        elif line.startswith("> "):
            steps[-1][0] += "\n" + line[2:]
        elif line or steps[-1][1]:
            steps[-1][1].append(line)
    for step in steps:
        while step[1] and not step[1][-1]:
            step[1].pop()
    return steps


def as_a_terminal_shows(output):
    """The rows that output leaves on a terminal: a carriage return goes
    back to the row's start, and what follows writes over it."""
    rows = []
    for line in output.split("\n"):
        row = ""
        for part in line.split("\r"):
            row = part + row[len(part):]
        rows.append(row.rstrip())
    while rows and not rows[-1]:
        rows.pop()
    return rows


class DocumentedExamplesTest(support.TreeTestCase):
    """Every session that the README and the manual page show is run, in
    order and in one shell, in an empty directory, against the built command,
    and prints what they say it prints."""

    def run_sessions(self, blocks):
        steps = [step for block in blocks for step in commands_and_outputs(block)]
        self.assertGreater(len(steps), 5)
        bin_dir = self.path("bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "grovesum"), "w") as wrapper:
            wrapper.write("#!/bin/sh\nexec %s \"$@\"\n" % " ".join(
                shlex.quote(word) for word in support.command()))
        os.chmod(os.path.join(bin_dir, "grovesum"), 0o755)
        work = self.path("work")
        os.makedirs(work)
        # Each command's output follows a separator; the status of the one
        # before is kept across it, for $?.
        script = "exec 2>&1\n" + "".join(
            "s=$?; printf '\\036'; (exit $s)\n%s\n" % command for command, _ in steps)
        result = subprocess.run(["bash", "-c", script], capture_output=True, cwd=work,
                                timeout=600, env=dict(os.environ, LC_ALL="C.UTF-8",
                                                      PATH=bin_dir + ":" + os.environ["PATH"]))
        outputs = result.stdout.decode("utf-8", "replace").split("\036")[1:]
        self.assertEqual(len(outputs), len(steps), result.stdout)
        for (command, expected), output in zip(steps, outputs):
            self.assertEqual(as_a_terminal_shows(output), expected, command)

    def test_the_readme_examples(self):
        with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
            blocks = console_blocks(f.read())
        self.assertGreaterEqual(len(blocks), 4)
        self.run_sessions(blocks)

    def test_the_manual_page_examples(self):
        with open(os.path.join(SOURCE_DIR, "doc", "grovesum.1.in"), encoding="utf-8") as f:
            blocks = page_examples(f.read())
        self.assertGreaterEqual(len(blocks), 3)
        self.run_sessions(blocks)


if __name__ == "__main__":
    support.main()
