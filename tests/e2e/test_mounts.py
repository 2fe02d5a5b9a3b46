#!/usr/bin/env python3
"""--one-file-system (-x) on the real host, with a real tmpfs mounted below
the tree: the listing shows the mount point on its #mount line and nothing
below it, coreutils still checks it, the traced run never lists the mount
point nor reaches anything below it, its digest is that of the tree with
the mount point's directory empty, and without -x everything is read as
always. Mounting needs root (as CI runs); elsewhere the suite is skipped
and says why. Every mount is undone in the cleanup."""

import os
import shutil
import subprocess

import support
from support import EMULATOR, JOBS, command, result_line, run, tree_digest

MOUNT = "mnt-point"
BELOW = b"under-mount"  # in every name below the mount point, and nowhere else


def digest_line(digest):
    return b"#tree " + digest.hex().encode() + b"\n"


class OneFileSystemTest(support.TreeTestCase):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root, which this run is not")
        if shutil.which("mount") is None or shutil.which("umount") is None:
            self.skipTest("needs mount and umount")
        self.top = self.path("top")
        if JOBS > 1:
            support.add_task_starters(self.top)
        self.write("top/a.txt", b"alpha\n")
        self.write("top/docs/readme", b"read me\n" * 50)
        self.write("top/docs/deep/note", b"a note")
        self.mount_point = os.path.join(self.top, MOUNT)
        os.makedirs(self.mount_point)
        self.mount(self.mount_point)
        self.write("top/%s/under-mount-a" % MOUNT, b"on the tmpfs\n")
        self.write("top/%s/under-mount-dir/x" % MOUNT, b"deeper on it\n")
        # A directory on the top's file system after it, in the same level.
        self.write("top/zz/after", b"after the mount point")

    def mount(self, where):
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "grovesum-test", where],
                              stdin=subprocess.DEVNULL, capture_output=True)
        if done.returncode != 0:
            self.skipTest("the host refuses to mount a tmpfs: %s" % done.stderr.decode().strip())
        # Runs before the tree is removed: cleanups run last first.
        self.addCleanup(subprocess.run, ["umount", "-l", where], stdin=subprocess.DEVNULL,
                        capture_output=True)

    def digest_with_the_mount_point_empty(self):
        """The reference digest of the tree as it is but for the mount
        point, taken as a directory without entries."""
        return tree_digest(self.top, exclude=(self.mount_point,))[0]

    def test_a_listing_shows_the_mount_point_and_nothing_below_it(self):
        listed = run("--list", "-x", self.top)
        self.assertEqual((listed.returncode, listed.stderr), (0, b""))
        lines = listed.stdout.splitlines(keepends=True)
        self.assertEqual(lines[0], b"#grovesum-listing 3\n")
        self.assertIn(b"#mount -  " + MOUNT.encode() + b"\n", lines)
        self.assertNotIn(BELOW, listed.stdout)
        self.assertIn(b"#dir ", b"".join(line for line in lines if b"zz" in line))
        self.assertEqual(lines[-1], digest_line(self.digest_with_the_mount_point_empty()))
        # coreutils checks every file line and passes over the '#' lines.
        listing = self.path("listing")
        with open(listing, "wb") as f:
            f.write(listed.stdout)
        checked = subprocess.run(["sha256sum", "-c", "--strict", listing], cwd=self.top,
                                 capture_output=True, stdin=subprocess.DEVNULL)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertNotIn(b"FAILED", checked.stdout)
        # Read back against the tree walked as far: the same; walked whole,
        # the mount point differs in kind.
        same = run("--diff", "-x", listing, self.top)
        self.assertEqual((same.returncode, same.stdout, same.stderr), (0, b"", b""))
        whole = run("--diff", listing, self.top)
        self.assertEqual((whole.returncode, whole.stdout, whole.stderr),
                         (1, b"T\t" + MOUNT.encode() + b"/\n", b""))
        if JOBS > 1:
            self.assertStartsTasks("--list", "-x", self.top)

    def test_without_the_option_everything_is_read_as_always(self):
        listed = run("--list", self.top)
        self.assertEqual((listed.returncode, listed.stderr), (0, b""))
        self.assertTrue(listed.stdout.startswith(b"#grovesum-listing 2\n"))
        self.assertNotIn(b"#mount", listed.stdout)
        self.assertIn(b"  " + MOUNT.encode() + b"/under-mount-dir/x\n", listed.stdout)
        self.assertEqual(listed.stdout.splitlines(keepends=True)[-1],
                         digest_line(tree_digest(self.top)[0]))
        plain = run(self.top)
        self.assertEqual((plain.returncode, plain.stdout),
                         (0, result_line(tree_digest(self.top)[0].hex())))
        traced = support.bytes_read_below(self.top, "--list", self.top)
        if traced is not None:
            read, _ = traced
            self.assertEqual(read.get(MOUNT + "/under-mount-dir/x"), len(b"deeper on it\n"))

    def test_nothing_below_the_mount_point_is_reached(self):
        """Traced, with the tasks where there are: the mount point is
        opened and examined, never listed, and no call names what lies
        below it."""
        if EMULATOR or shutil.which("strace") is None:
            self.skipTest("needs strace on the host itself")
        for words in (["-x"], ["--list", "-x"], ["--diff", "-x", self.top]):
            log = self.path("trace")
            environment = dict(os.environ)
            environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
            done = subprocess.run(["strace", "-f", "-q", "-y", "-s", "256", "-o", log,
                                   *command(*words, self.top)],
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=600,
                                  env=environment)
            self.assertIn(done.returncode, (0, 1), done.stderr)
            self.assertEqual(done.stderr, b"")
            with open(log, "rb") as f:
                traced = f.read()
            os.unlink(log)
            if b"+++ exited" not in traced:
                self.skipTest("the host refuses to trace")
            self.assertIn(MOUNT.encode(), traced)  # the calls name what they reach
            mounted = os.fsencode(self.mount_point) + b">"
            for line in traced.splitlines():
                self.assertNotIn(BELOW, line)
                if line.split(b" ", 1)[-1].startswith(b"getdents"):
                    self.assertNotIn(mounted, line)
            if JOBS > 1:
                self.assertIn(b"CLONE_THREAD", traced)
        self.assertEqual(done.returncode, 0)

    def test_the_digest_is_that_of_the_tree_with_the_mount_point_empty(self):
        """What --list -x and the plain command with -x give as the tree's
        digest, the plain command gives for the same tree once nothing is
        mounted there."""
        listed = run("--list", "-x", self.top)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        staying = listed.stdout.splitlines()[-1]
        digest = self.digest_with_the_mount_point_empty().hex()
        for option in ("-x", "--one-file-system"):
            plain = run(option, self.top)
            self.assertEqual((plain.returncode, plain.stdout, plain.stderr),
                             (0, result_line(digest), b""))
        subprocess.run(["umount", self.mount_point], check=True, stdin=subprocess.DEVNULL)
        self.assertEqual(os.listdir(self.mount_point), [])
        plain = run(self.top)
        self.assertEqual((plain.returncode, plain.stdout), (0, result_line(digest)))
        self.assertEqual(staying, b"#tree " + digest.encode())


if __name__ == "__main__":
    support.main()
