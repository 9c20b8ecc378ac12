"""Disk images on loop devices, power cuts and the skip rule of the tests that need root.

A power cut is read as the kernel would leave the disk: the image's backing
file is copied while the file system is still mounted, so only what the file
system has sent to the device is in the copy; the copy is then replayed and
checked by e2fsck and mounted read-only. ext4 is mounted with a long commit
interval, so the journal's periodic commit cannot write out for a program
what it did not flush itself.

A test skips itself (exit status SKIP, ctest's SKIP_RETURN_CODE) when it is
not root or when the kernel offers no loop devices or mounts.
"""

import argparse
import contextlib
import os
import random
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SKIP = 77
# A bound for a child that hangs, not a measure of speed: far beyond any run.
SAFETY_TIMEOUT = 300


def skip(reason):
    print("skipped: " + reason)
    sys.exit(SKIP)


def run(command, **options):
    """Runs a command that must succeed; its output comes back as text."""
    options.setdefault("timeout", SAFETY_TIMEOUT)
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if result.returncode != 0:
        raise RuntimeError("%s exited %d: %s%s" % (" ".join(command), result.returncode,
                                                   result.stdout, result.stderr))
    return result.stdout


def quiet(command):
    """Runs a command whose failure does not matter (a cleanup)."""
    subprocess.run(command, capture_output=True, timeout=SAFETY_TIMEOUT)


def tools_missing(*names):
    return [name for name in names if shutil.which(name) is None]


def loop_mounts_unavailable():
    """Why this process may not attach loop devices and mount them, or None when it may."""
    if os.geteuid() != 0:
        return "needs root for loop devices and mounts"
    missing = tools_missing("losetup", "mount", "umount", "mkfs.ext4", "mkfs.ext2", "e2fsck")
    if missing:
        return "missing %s (Debian packages mount, e2fsprogs)" % " ".join(missing)
    if not os.path.exists("/dev/loop-control"):
        return "the kernel offers no loop devices (/dev/loop-control)"
    with tempfile.TemporaryDirectory() as scratch:
        probe = os.path.join(scratch, "probe.img")
        try:
            with mounted_image(probe, "ext2", 1, os.path.join(scratch, "m")):
                pass
        except (RuntimeError, OSError) as error:
            return "cannot mount a loop-attached image here: %s" % error
    return None


def require_root_and_loop_mounts():
    """Skips the whole test unless loop-mounted images are possible here."""
    reason = loop_mounts_unavailable()
    if reason:
        skip(reason)


def make_image(path, fs_type, size_mib, inodes=None):
    """Makes an empty file system of `fs_type` (ext2 or ext4) in a file of `size_mib` MiB."""
    with open(path, "wb") as image:
        image.truncate(size_mib << 20)
    command = ["mkfs." + fs_type, "-q", "-F"]
    if inodes is not None:
        command += ["-N", str(inodes)]
    run(command + [path])


def mount_options(fs_type):
    # ext4's journal would otherwise commit, and write data out with it, every 5 s.
    return "commit=600" if fs_type == "ext4" else "defaults"


class LoopDevice:
    """An image attached to a free loop device until close()."""

    def __init__(self, image, read_only=False):
        command = ["losetup", "-f", "--show"] + (["-r"] if read_only else []) + [image]
        self.device = run(command).strip()

    def sysfs_dir(self):
        """The device's directory in sysfs: /sys/dev/block/MAJ:MIN, resolved."""
        rdev = os.stat(self.device).st_rdev
        return os.path.realpath("/sys/dev/block/%d:%d" % (os.major(rdev), os.minor(rdev)))

    def close(self):
        # A device still mounted is detached as soon as it is unmounted.
        quiet(["losetup", "-d", self.device])


def unmount(point):
    """Unmounts `point`; None when done, else why the kernel refuses ("target is busy")."""
    result = subprocess.run(["umount", point], capture_output=True, text=True,
                            timeout=SAFETY_TIMEOUT)
    return None if result.returncode == 0 else result.stderr.strip()


def let_go(point):
    """Unmounts `point` if it is mounted, lazily when it is busy."""
    if os.path.ismount(point) and unmount(point) is not None:
        quiet(["umount", "-l", point])


@contextlib.contextmanager
def mounted(image, fs_type, point, read_only=False):
    """Attaches and mounts `image` at `point` for the block; unmounts and detaches it after."""
    os.makedirs(point, exist_ok=True)
    loop = LoopDevice(image, read_only)
    try:
        options = "ro" if read_only else mount_options(fs_type)
        run(["mount", "-t", fs_type, "-o", options, loop.device, point])
        try:
            yield loop
        finally:
            let_go(point)
    finally:
        loop.close()


@contextlib.contextmanager
def mounted_image(path, fs_type, size_mib, point, inodes=None):
    """A new empty image, mounted at `point` for the block."""
    make_image(path, fs_type, size_mib, inodes)
    with mounted(path, fs_type, point) as loop:
        yield loop


def sync_file_system(point):
    """Writes out the file system at `point`: what it holds before a run is on the disk."""
    run(["sync", "-f", point])


@contextlib.contextmanager
def after_power_cut(image, fs_type, scratch):
    """Copies `image` now, as a power cut leaves it, and mounts the checked copy read-only.

    Yields the copy's mount point. A copy e2fsck cannot repair fails the test.
    """
    copy = os.path.join(scratch, "cut.img")
    shutil.copyfile(image, copy)
    check = subprocess.run(["e2fsck", "-fy", copy], capture_output=True, text=True,
                           timeout=SAFETY_TIMEOUT)
    try:
        # 1 and 2: errors found and corrected, as after a replayed journal.
        if check.returncode not in (0, 1, 2):
            raise AssertionError("e2fsck cannot repair the image after the cut:\n" +
                                 check.stdout + check.stderr)
        point = os.path.join(scratch, "cut")
        with mounted(copy, fs_type, point, read_only=True):
            yield point
    finally:
        os.remove(copy)


def listing(directory):
    """Each name in `directory` with its bytes and modification time; lost+found left out.

    A name that is not a regular file maps to a description and its mode.
    """
    found = {}
    for name in sorted(os.listdir(directory)):
        if name == "lost+found":
            continue
        path = os.path.join(directory, name)
        st = os.lstat(path)
        if not stat.S_ISREG(st.st_mode):
            found[name] = ("not a regular file", st.st_mode)
            continue
        with open(path, "rb") as f:
            found[name] = (f.read(), st.st_mtime_ns)
    return found


def names_and_bytes(directory):
    return {name: data for name, (data, _) in listing(directory).items()}


def pattern(length, seed):
    """`length` bytes that differ from those of any other seed."""
    return random.Random(seed).randbytes(length)


def write_file(path, data, mtime=None):
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


# The programs under test, from the command line: --meldry PATH --quarn PATH.
programs = argparse.Namespace()


def main(prerequisites=None):
    """Runs the module's cases (those named on the command line, or all) once `prerequisites`,
    which may skip, are met; exits 1 when a case failed, SKIP when every one skipped itself."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--meldry")
    parser.add_argument("--quarn")
    parser.add_argument("--fault-preload", default="",
                        help="the libraries to preload for the fault plan, in order")
    known, rest = parser.parse_known_args()
    vars(programs).update(vars(known))
    if prerequisites:
        prerequisites()
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIP if result.testsRun == len(result.skipped) else 0)
