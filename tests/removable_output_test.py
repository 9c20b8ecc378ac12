#!/usr/bin/env python3
"""Output onto removable disks: at each disk prompt the disk written to can be taken out.

In a private mount namespace each disk is an ext4 image (commit=600) on a loop
device whose sysfs flag /sys/dev/block/MAJ:MIN/removable has a file saying 1
bind-mounted over it, so quarn takes the drive for a removable one and asks
for a blank disk before each piece after the first. At each such prompt the
test takes the image as a power cut would leave it (support/root_media.py),
which must hold the disk's whole piece, and unmounts the disk, which must
succeed: nothing of quarn may hold it. It then mounts the next blank image in
the same place and presses RETURN. After the last piece the last disk must
hold its piece in the same way. With recovery volumes each volume takes a
blank disk of its own after the pieces, in the same way, and the disks but one
give the file back.

meldry restoring from one such drive into another does the same: at each
"Insert disk containing" the output disk, read as a power cut leaves it,
holds the data written so far under a hidden name and unmounts; it is then
mounted again and the run goes on, and the disk holds the whole file at the end.
"""

import os
import select
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import root_media as media  # noqa: E402

PIECE_SIZE = "16K"
INPUT_MTIME = 1591012800  # 1 June 2020, 12:00 UTC
IN_NAMESPACE = "--in-private-mount-namespace"


class Drive:
    """Blank images put one after another in a drive (a mount point) that counts as removable."""

    def __init__(self, scratch, name="drive"):
        self.scratch = scratch
        self.name = name
        self.point = os.path.join(scratch, name)
        os.mkdir(self.point)
        self.flag = os.path.join(scratch, name + ".removable")
        with open(self.flag, "w") as f:
            f.write("1\n")
        self.loop = None
        self.flag_mount = None
        self.image = None
        self.inserted = 0

    def insert_blank(self):
        self.inserted += 1
        self.image = os.path.join(self.scratch, "%s%d.img" % (self.name, self.inserted))
        media.make_image(self.image, "ext4", 4)
        self.put_back()

    def put_back(self):
        """Puts the current image in the drive again."""
        self.loop = media.LoopDevice(self.image)
        sysfs = self.loop.sysfs_dir()
        self.flag_mount = os.path.join(sysfs, "removable")
        media.run(["mount", "--bind", self.flag, self.flag_mount])
        with open(self.flag_mount) as f:
            assert f.read().strip() == "1", "%s still says it is fixed" % self.flag_mount
        media.run(["mount", "-t", "ext4", "-o", media.mount_options("ext4"), self.loop.device,
                   self.point])

    def take_out(self):
        """Unmounts the disk; None when done, else why the kernel refuses."""
        return media.unmount(self.point)

    def let_go(self):
        """Frees the drive whatever state it is in: the disk unmounted, its loop device detached."""
        media.let_go(self.point)
        if self.flag_mount:
            media.quiet(["umount", self.flag_mount])
            self.flag_mount = None
        if self.loop:
            self.loop.close()
            self.loop = None


class Output:
    """What a running program prints, read as it comes."""

    def __init__(self, process):
        self.process = process
        self.text = ""

    def wait_for(self, wanted):
        """Reads until `wanted` is printed after what was read before; False if the program ends."""
        start = len(self.text)
        while wanted not in self.text[start:]:
            ready, _, _ = select.select([self.process.stdout], [], [], media.SAFETY_TIMEOUT)
            if not ready:
                raise AssertionError("the program printed nothing more: " + self.text)
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                return False
            self.text += chunk.decode(errors="replace")
        return True


class RemovableOutput(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="quarn-removable-")
        self.addCleanup(media.quiet, ["rm", "-rf", "--one-file-system", self.scratch])
        self.input = os.path.join(self.scratch, "REPORT.TXT")
        media.write_file(self.input, media.pattern(40000, 5), INPUT_MTIME)
        self.set = self.cut_on_fixed_media("reference")
        self.assertEqual(sorted(self.set), ["REPORT.0", "REPORT.1", "REPORT.2"])

    def cut_on_fixed_media(self, name, *options):
        """What quarn with `options` writes into a new directory `name` of the scratch
        directory: a fixed one, asked for no disk."""
        reference = os.path.join(self.scratch, name)
        os.mkdir(reference)
        result = subprocess.run(
            [media.programs.quarn, "-s", PIECE_SIZE, *options, self.input, reference],
            capture_output=True,
            text=True,
            timeout=media.SAFETY_TIMEOUT,
        )
        self.assertEqual(result.returncode, 0, result.stdout)
        return media.names_and_bytes(reference)

    def start(self, command):
        """Starts `command` in the scratch directory, ended with the test; the process and what
        it prints."""
        process = subprocess.Popen(
            command,
            cwd=self.scratch,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
        )
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.stdin.close)
        self.addCleanup(process.wait, media.SAFETY_TIMEOUT)
        self.addCleanup(process.kill)
        return process, Output(process)

    def fault_of_disk(self, drive, piece):
        """None when the disk in `drive`, read as a power cut leaves it, holds `piece` whole and
        nothing else; otherwise what it holds."""
        with media.after_power_cut(drive.image, "ext4", self.scratch) as cut:
            found = media.names_and_bytes(cut)
        if sorted(found) != [piece]:
            return "after a power cut the disk holds %s, not %s" % (sorted(found) or "nothing",
                                                                    piece)
        if found[piece] != self.set[piece]:
            return "after a power cut %s holds %d bytes, not its %d" % (
                piece, len(found[piece]), len(self.set[piece]))
        return None

    def assert_disk_can_be_taken_out(self, drive, piece, when, output):
        faults = [self.fault_of_disk(drive, piece)]
        refused = drive.take_out()
        if refused:
            faults.append("the disk cannot be unmounted: " + refused)
        faults = [fault for fault in faults if fault]
        self.assertEqual(faults, [], "%s:\n%s" % (when, output.text))

    def test_each_disk_holds_its_piece_and_unmounts_at_the_next_prompt(self):
        drive = Drive(self.scratch)
        self.addCleanup(drive.let_go)
        drive.insert_blank()
        process, output = self.start([media.programs.quarn, "-s", PIECE_SIZE, self.input,
                                      drive.point])
        count = len(self.set)
        for n in range(1, count):
            prompt = "Insert a blank disk for %s/REPORT.%d and press RETURN, or Q to quit." % (
                drive.point, n)
            self.assertTrue(output.wait_for(prompt),
                            "no prompt for disk %d:\n%s" % (n + 1, output.text))
            when = "at the prompt for REPORT.%d" % n
            self.assert_disk_can_be_taken_out(drive, "REPORT.%d" % (n - 1), when, output)
            drive.let_go()
            drive.insert_blank()
            process.stdin.write(b"\n")
            process.stdin.flush()
        finished = "The %d pieces of REPORT.TXT are written." % count
        self.assertTrue(output.wait_for(finished), output.text)
        self.assertEqual(process.wait(media.SAFETY_TIMEOUT), 0, output.text)
        self.assert_disk_can_be_taken_out(drive, "REPORT.%d" % (count - 1), "once quarn has ended",
                                          output)

    def test_recovery_volumes_take_blank_disks_after_the_pieces(self):
        # The disks hold what a cut onto fixed media writes, but for the index
        # file, which would need one more disk and adds nothing to a volume.
        self.set = self.cut_on_fixed_media("reference-r1", "-r", "1")
        self.set.pop("REPORT.par2")
        files = ["REPORT.0", "REPORT.1", "REPORT.2", "REPORT.vol0+1.par2"]
        self.assertEqual(sorted(self.set), sorted(files))
        drive = Drive(self.scratch)
        self.addCleanup(drive.let_go)
        drive.insert_blank()
        process, output = self.start([media.programs.quarn, "-s", PIECE_SIZE, "-r", "1",
                                      self.input, drive.point])
        for n in range(1, len(files)):
            prompt = "Insert a blank disk for %s/%s and press RETURN, or Q to quit." % (
                drive.point, files[n])
            self.assertTrue(output.wait_for(prompt),
                            "no prompt for disk %d:\n%s" % (n + 1, output.text))
            self.assert_disk_can_be_taken_out(drive, files[n - 1], "at the prompt for " + files[n],
                                              output)
            drive.let_go()
            drive.insert_blank()
            process.stdin.write(b"\n")
            process.stdin.flush()
        self.assertTrue(output.wait_for(
            "The recovery data is in 1 recovery volume.\nTo rebuild lost pieces, start meldry "
            "with the disk of %s/%s in the drive." % (drive.point, files[-1])), output.text)
        self.assertEqual(process.wait(media.SAFETY_TIMEOUT), 0, output.text)
        self.assert_disk_can_be_taken_out(drive, files[-1], "once quarn has ended", output)

        # The volume serves: with one piece's disk lost, the rest give the file back.
        gathered = os.path.join(self.scratch, "gathered")
        os.mkdir(gathered)
        for n, name in enumerate(files):
            if name != "REPORT.1":
                image = os.path.join(self.scratch, "drive%d.img" % (n + 1))
                with media.after_power_cut(image, "ext4", self.scratch) as cut:
                    media.write_file(os.path.join(gathered, name),
                                     media.names_and_bytes(cut)[name])
        restored = os.path.join(self.scratch, "restored")
        os.mkdir(restored)
        result = subprocess.run(
            [media.programs.meldry, os.path.join(gathered, "REPORT.0"), restored],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=media.SAFETY_TIMEOUT,
        )
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(self.input, "rb") as f:
            self.assertEqual(media.names_and_bytes(restored), {"REPORT.TXT": f.read()})

    def test_a_restore_lets_go_of_its_output_disk_at_each_prompt(self):
        pieces = Drive(self.scratch, "pieces")
        self.addCleanup(pieces.let_go)
        pieces.insert_blank()
        for name, data in self.set.items():
            media.write_file(os.path.join(pieces.point, name), data)
        drive = Drive(self.scratch)
        self.addCleanup(drive.let_go)
        drive.insert_blank()
        process, output = self.start([media.programs.meldry,
                                      os.path.join(pieces.point, "REPORT.0"), drive.point])
        with open(self.input, "rb") as f:
            original = f.read()
        written = 0
        for n in range(1, len(self.set)):
            prompt = "Insert disk containing %s/REPORT.%d and press RETURN." % (pieces.point, n)
            self.assertTrue(output.wait_for(prompt), "no prompt for disk %d:\n%s" % (n + 1,
                                                                                     output.text))
            with media.after_power_cut(drive.image, "ext4", self.scratch) as cut:
                found = media.names_and_bytes(cut)
            names = sorted(found)
            self.assertEqual(len(names), 1, "at prompt %d the disk holds %s" % (n, names))
            self.assertTrue(names[0].startswith(".meldry-"), names)
            data = found[names[0]]
            self.assertGreater(len(data), written, "at prompt %d" % n)
            self.assertEqual(data, original[:len(data)], "at prompt %d" % n)
            written = len(data)
            self.assertIsNone(drive.take_out(), "at prompt %d:\n%s" % (n, output.text))
            drive.let_go()
            drive.put_back()
            process.stdin.write(b"\n")
            process.stdin.flush()
        self.assertEqual(process.wait(media.SAFETY_TIMEOUT), 0, output.text)
        with media.after_power_cut(drive.image, "ext4", self.scratch) as cut:
            self.assertEqual(media.names_and_bytes(cut), {"REPORT.TXT": original})


def enter_private_mount_namespace():
    """Runs this script again in a private mount namespace, or skips when none can be made."""
    media.require_root_and_loop_mounts()
    if media.tools_missing("unshare"):
        media.skip("no unshare (Debian package util-linux)")
    probe = subprocess.run(
        ["unshare", "--mount", "--propagation", "private", "true"], capture_output=True, text=True
    )
    if probe.returncode != 0:
        media.skip("no private mount namespace: " + probe.stderr.strip())
    sys.stdout.flush()
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable,
                          os.path.abspath(__file__), IN_NAMESPACE] + sys.argv[1:])


if __name__ == "__main__":
    if IN_NAMESPACE in sys.argv:
        sys.argv.remove(IN_NAMESPACE)
        media.main()
    else:
        enter_private_mount_namespace()
