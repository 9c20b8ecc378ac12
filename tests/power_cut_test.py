#!/usr/bin/env python3
"""Power cuts right after a run that reported success: what meldry and quarn wrote is on the disk.

Each case runs a program onto a loop-mounted ext4 (commit=600) or ext2 image
and, the moment it exits 0, takes the image as a power cut would leave it (see
support/root_media.py). The name must then hold the whole new file, and a cut
every piece of its set and nothing of an older one. A program that leaves its
data in the page cache, or names it before the data is flushed, loses it here:
ext4 with delayed allocation keeps neither the data nor the new name, and a
file renamed over an older one may come back empty.
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import root_media as media  # noqa: E402

ORIGINAL_MTIME = 1591012800  # 1 June 2020, 12:00 UTC: a date the pieces can store
FILE_SYSTEMS = ("ext4", "ext2")


def run_program(command, cwd):
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True,
                            timeout=media.SAFETY_TIMEOUT)
    return result.returncode, result.stdout + result.stderr


class PowerCut(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="meldry-cut-")
        self.addCleanup(media.quiet, ["rm", "-rf", "--one-file-system", self.scratch])
        self.original = media.pattern(200000, 1)
        self.input = os.path.join(self.scratch, "REPORT.TXT")
        media.write_file(self.input, self.original, ORIGINAL_MTIME)
        # The set, cut once on the ordinary disk: what meldry restores, and the
        # pieces a cut onto the image must leave.
        self.pieces = self.cut(self.input, "pieces")
        self.set = media.names_and_bytes(self.pieces)
        self.assertEqual(sorted(self.set), ["REPORT.0", "REPORT.1", "REPORT.2", "REPORT.3"])

    def cut(self, input_path, directory):
        """Cuts `input_path` into 64 KiB pieces in the new directory `directory` of the scratch."""
        pieces = os.path.join(self.scratch, directory)
        os.mkdir(pieces)
        status, output = run_program([media.programs.quarn, "-s", "64K", input_path, pieces],
                                     self.scratch)
        self.assertEqual(status, 0, output)
        return pieces

    def cut_after(self, fs_type, before, command, expected):
        """On a fresh image whose disk holds `before` (name: bytes), runs `command` with the mounted
        directory as its last argument, then requires status 0 and exactly `expected` on the disk
        after a power cut."""
        image = os.path.join(self.scratch, fs_type + ".img")
        disk = os.path.join(self.scratch, "disk")
        with media.mounted_image(image, fs_type, 16, disk):
            for name, data in before.items():
                media.write_file(os.path.join(disk, name), data)
            media.sync_file_system(disk)
            status, output = run_program(command + [disk], self.scratch)
            self.assertEqual(status, 0, output)
            with media.after_power_cut(image, fs_type, self.scratch) as cut:
                found = media.names_and_bytes(cut)
        self.assertEqual(sorted(found), sorted(expected), "the names on the disk after the cut")
        for name, data in expected.items():
            self.assertEqual(len(found[name]), len(data), "the length of %s after the cut" % name)
            self.assertTrue(found[name] == data, "%s holds other bytes after the cut" % name)

    def test_a_restore_is_on_the_disk_when_meldry_exits_0(self):
        older = {"REPORT.TXT": media.pattern(300000, 2)}
        for fs_type in FILE_SYSTEMS:
            for what, before in (("over an existing file", older), ("into a free name", {})):
                with self.subTest(fs=fs_type, restore=what):
                    command = [media.programs.meldry, os.path.join(self.pieces, "REPORT.0")]
                    self.cut_after(fs_type, before, command, {"REPORT.TXT": self.original})

    def test_a_cut_is_on_the_disk_when_quarn_exits_0(self):
        # The older set has more pieces than the new one: those beyond its
        # last number must be gone too, or the disk holds a mixed set.
        older_input = os.path.join(self.scratch, "older", "REPORT.TXT")
        os.mkdir(os.path.dirname(older_input))
        media.write_file(older_input, media.pattern(360000, 3))
        older = media.names_and_bytes(self.cut(older_input, "older-pieces"))
        self.assertEqual(len(older), 6)
        for fs_type in FILE_SYSTEMS:
            for what, before in (("into an empty directory", {}), ("over an older set", older)):
                with self.subTest(fs=fs_type, cut=what):
                    command = [media.programs.quarn, "-s", "64K", self.input]
                    self.cut_after(fs_type, before, command, self.set)


if __name__ == "__main__":
    media.main(media.require_root_and_loop_mounts)
