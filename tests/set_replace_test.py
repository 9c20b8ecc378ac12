#!/usr/bin/env python3
"""quarn over an older set of the same base on fixed media: the set is replaced whole or not at all.

Whatever stops a cut, the directory must afterwards hold either the older set
exactly as it was (names, bytes, modification times) or the whole new set with
nothing of the older one, never a mix and never a file the cut left behind;
a cut that exits 0 must leave the new set.

Interrupted: the cut is stopped by SIGINT, SIGTERM and SIGHUP at every call of
every kind that reads, makes, writes, flushes, names or removes a file. The
points are picked without timing: libfiu's POSIX preload library and the
project's fault plan (support/fault_plan.cc) count the program's calls, and
with MELDRY_FAULT_SIGNAL the plan raises the signal in the program just before
its Nth call of one kind runs. A first run without a signal counts the calls of
each kind; then each call in turn is the stopping point (of a kind made very
often, the first, the last and some between). The same calls are also failed
one at a time, but for removals, whose failure leaves a piece behind and says
so. This needs no root.

NoInodesLeft (root): the older set lies on a small ext4 image whose inodes are
used up but for a few, so a cut of more pieces than the older set fails
part-way for want of an inode.
"""

import errno
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import root_media as media  # noqa: E402

PIECE_SIZE = "16K"  # 16334 bytes of data a piece
NEW_MTIME = 1591012800  # 1 June 2020, 12:00 UTC
OLDER_MTIME = 978350400  # 1 January 2001, 12:00 UTC

# The calls a stopping point is chosen among: libfiu's own and the fault plan's.
WATCHED = (
    "posix/io/oc/open",
    "posix/io/oc/close",
    "posix/io/rw/read",
    "posix/io/rw/pread",
    "posix/io/rw/write",
    "posix/io/rw/pwrite",
    "posix/io/rw/writev",
    "posix/io/sync/fsync",
    "posix/io/sync/fdatasync",
    "posix/io/dir/unlink",
    "posix/io/dir/rename",
    "meldry/oc/openat",
    "meldry/dir/linkat",
    "meldry/dir/renameat",
    "meldry/dir/renameat2",
    "meldry/dir/unlinkat",
    "meldry/sync/syncfs",
)
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# A kind of call made more often than this (a removal tried for every number
# a set may have, say) is stopped at its first and last calls and some spread
# between them, so that a run stays short.
MOST_CALLS_OF_A_KIND = 24


def chosen_calls(count):
    """The calls, counted from 1, of a kind made `count` times that are stopping points."""
    if count <= MOST_CALLS_OF_A_KIND:
        return list(range(1, count + 1))
    ends = MOST_CALLS_OF_A_KIND // 3
    between = [ends + 1 + (count - 2 * ends) * k // ends for k in range(ends)]
    return sorted(set(range(1, ends + 1)) | set(between) | set(range(count - ends + 1, count + 1)))


def quarn(input_path, directory, environment=None):
    result = subprocess.run(
        [media.programs.quarn, "-s", PIECE_SIZE, input_path, directory],
        capture_output=True,
        text=True,
        env=environment,
        timeout=media.SAFETY_TIMEOUT,
    )
    return result.returncode, result.stdout + result.stderr


class Sets:
    """An older set and a new one of the same base, cut by quarn in directories of `scratch`."""

    def __init__(self, scratch, older_length, new_length):
        self.older_dir = self._cut(scratch, "older", older_length, 2)
        for n, name in enumerate(sorted(os.listdir(self.older_dir))):
            moment = OLDER_MTIME + 2 * n  # each piece its own date
            os.utime(os.path.join(self.older_dir, name), (moment, moment))
        self.older = media.listing(self.older_dir)
        self.new_dir = self._cut(scratch, "new", new_length, 3)
        self.new = media.names_and_bytes(self.new_dir)
        self.input = os.path.join(scratch, "new", "REPORT.TXT")

    @staticmethod
    def _cut(scratch, which, length, seed):
        source = os.path.join(scratch, which)
        os.mkdir(source)
        media.write_file(os.path.join(source, "REPORT.TXT"), media.pattern(length, seed), NEW_MTIME)
        pieces = os.path.join(scratch, which + "-set")
        os.mkdir(pieces)
        status, output = quarn(os.path.join(source, "REPORT.TXT"), pieces)
        assert status == 0, output
        return pieces

    def lay_older(self, directory):
        """Empties `directory` and copies the older set into it, dates kept."""
        for name in os.listdir(directory):
            path = os.path.join(directory, name)
            if name == "lost+found":
                continue
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        for name in self.older:
            shutil.copy2(os.path.join(self.older_dir, name), directory)

    def fault(self, directory, status, output):
        """None when `directory` holds one set as it should after a cut that ended with `status`;
        otherwise what is wrong."""
        now = media.listing(directory)
        if now == self.older and status != 0:
            return None
        if media.names_and_bytes(directory) == self.new:
            return None
        what = []
        for name, (data, _) in now.items():
            if name in self.new and data == self.new[name]:
                what.append(name + " (new)")
            elif name in self.older and (data, now[name][1]) == self.older[name]:
                what.append(name + " (older)")
            elif name in self.older and data == self.older[name][0]:
                what.append(name + " (older, its date changed)")
            elif isinstance(data, str):
                what.append(name + " (not a regular file)")
            elif data in self.new.values():
                twin = next(piece for piece, bytes_ in self.new.items() if bytes_ == data)
                what.append(name + " (the new %s)" % twin)
            else:
                what.append(name + " (%d other bytes)" % len(data))
        last = output.strip().splitlines()[-1:] or ["(no output)"]
        return "status %d, the directory holds: %s; last line: %s" % (
            status,
            ", ".join(what) or "nothing",
            last[0],
        )


def fault_plan_libraries():
    """The libraries to preload for the fault plan, or None when it was not built."""
    libraries = media.programs.fault_preload.split()
    if not libraries or not all(os.path.exists(library) for library in libraries):
        return None
    return " ".join(libraries)


class Interrupted(unittest.TestCase):
    def setUp(self):
        self.preload = fault_plan_libraries()
        if self.preload is None:
            self.skipTest("libfiu and the fault plan are not built "
                          "(Debian packages fiu-utils, libfiu-dev)")
        self.scratch = tempfile.mkdtemp(prefix="quarn-stop-")
        self.addCleanup(shutil.rmtree, self.scratch)

    def environment(self, **settings):
        environment = dict(os.environ, LD_PRELOAD=self.preload,
                           MELDRY_FAULT_POINTS=",".join(WATCHED))
        environment.update(settings)
        return environment

    def calls_of_a_whole_cut(self, sets, out, faults):
        """Cuts without a stop, noting in `faults` what is wrong afterwards; returns how many calls
        of each watched kind the cut made."""
        sets.lay_older(out)
        log = os.path.join(self.scratch, "fault.log")
        status, output = quarn(sets.input, out, self.environment(MELDRY_FAULT_LOG=log))
        fault = sets.fault(out, status, output)
        if not fault and status != 0:
            fault = "status %d: %s" % (status, output)
        if fault:
            faults.append("not stopped: " + fault)
        calls = {}
        with open(log) as f:
            for line in f:
                kind, name, count = line.split()[:3]
                if kind == "calls" and int(count) > 0:
                    calls[name] = int(count)
        writes = sum(calls.get(kind, 0) for kind in WATCHED if "/rw/" in kind and "write" in kind)
        self.assertGreater(writes, 0, "the fault plan saw no write: %s" % calls)
        return calls

    def test_a_stopped_cut_leaves_the_older_set_or_the_whole_new_one(self):
        # The new set of 3 pieces over an older one of more pieces and over one of fewer.
        for older_length, shape in ((75000, "5 older pieces"), (25000, "2 older pieces")):
            with self.subTest(shape=shape):
                scratch = tempfile.mkdtemp(dir=self.scratch)
                sets = Sets(scratch, older_length, 40000)
                self.assertEqual(len(sets.new), 3)
                out = os.path.join(scratch, "out")
                os.mkdir(out)
                faults = []
                calls = self.calls_of_a_whole_cut(sets, out, faults)
                points = 0
                for signal_number in SIGNALS:
                    for point, count in sorted(calls.items()):
                        for n in chosen_calls(count):
                            sets.lay_older(out)
                            status, output = quarn(
                                sets.input,
                                out,
                                self.environment(
                                    MELDRY_FAULT_NTH="%s:%d" % (point, n),
                                    MELDRY_FAULT_SIGNAL=str(int(signal_number)),
                                ),
                            )
                            points += 1
                            fault = sets.fault(out, status, output)
                            if fault:
                                faults.append("%s at call %d of %d of %s: %s" % (
                                    signal_number.name, n, count, point, fault))
                print("%s: %d stopping points among the calls %s" % (shape, points, calls))
                if faults:
                    self.fail("%d of %d runs leave other than one set; the first 12:\n%s"
                              % (len(faults), points + 1, "\n".join(faults[:12])))

    def test_a_cut_with_a_failed_call_leaves_the_older_set_or_the_whole_new_one(self):
        # A failure while the pieces take their names comes after some have
        # replaced older ones: each of those must get its older piece back.
        for older_length, shape in ((75000, "5 older pieces"), (25000, "2 older pieces")):
            with self.subTest(shape=shape):
                scratch = tempfile.mkdtemp(dir=self.scratch)
                sets = Sets(scratch, older_length, 40000)
                out = os.path.join(scratch, "out")
                os.mkdir(out)
                faults = []
                calls = self.calls_of_a_whole_cut(sets, out, faults)
                points = 0
                for point, count in sorted(calls.items()):
                    if "unlink" in point:
                        continue
                    for n in chosen_calls(count):
                        sets.lay_older(out)
                        status, output = quarn(
                            sets.input, out,
                            self.environment(MELDRY_FAULT_NTH="%s:%d" % (point, n)))
                        points += 1
                        fault = sets.fault(out, status, output)
                        if fault:
                            faults.append("call %d of %d of %s failed: %s" % (n, count, point,
                                                                              fault))
                if faults:
                    self.fail("%d of %d runs leave other than one set; the first 12:\n%s"
                              % (len(faults), points + 1, "\n".join(faults[:12])))


def fill_inodes(disk, keep_free):
    """Uses up all but `keep_free` inodes of the file system at `disk`, in its directory filler."""
    filler = os.path.join(disk, "filler")
    os.mkdir(filler)
    made = []
    while True:
        path = os.path.join(filler, str(len(made)))
        try:
            os.close(os.open(path, os.O_CREAT | os.O_WRONLY, 0o644))
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise
            break
        made.append(path)
    assert len(made) >= keep_free, "the image has too few inodes"
    for path in made[:keep_free]:
        os.remove(path)


class NoInodesLeft(unittest.TestCase):
    def setUp(self):
        reason = media.loop_mounts_unavailable()
        if reason:
            self.skipTest(reason)
        self.scratch = tempfile.mkdtemp(prefix="quarn-inodes-")
        self.addCleanup(media.quiet, ["rm", "-rf", "--one-file-system", self.scratch])

    def test_a_cut_without_inodes_for_its_pieces_leaves_the_older_set(self):
        # 5 new pieces over 2 older ones: pieces written aside need 5 inodes at
        # once, so with fewer free the cut cannot finish; with plenty it must.
        sets = Sets(self.scratch, 25000, 75000)
        self.assertEqual((len(sets.older), len(sets.new)), (2, 5))
        image = os.path.join(self.scratch, "small.img")
        disk = os.path.join(self.scratch, "disk")
        plenty = 16
        for free in (0, 1, 2, plenty):
            with self.subTest(free_inodes=free):
                with media.mounted_image(image, "ext4", 4, disk, inodes=64):
                    out = os.path.join(disk, "out")
                    os.mkdir(out)
                    sets.lay_older(out)
                    fill_inodes(disk, free)
                    status, output = quarn(sets.input, out)
                    fault = sets.fault(out, status, output)
                    self.assertIsNone(fault, output)
                    if free == plenty:
                        self.assertEqual(status, 0, output)


if __name__ == "__main__":
    media.main()
