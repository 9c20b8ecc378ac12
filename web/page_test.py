#!/usr/bin/env python3
"""The page in headless Chromium: picks piece sets through the file chooser,
checks and recreates them, and compares what the page shows and saves with
the originals and with the console program's messages."""

import argparse
import functools
import hashlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata
import unittest
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common import utils
from selenium.common.exceptions import (ElementClickInterceptedException,
                                        ElementNotInteractableException)
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

ARGS = None

# The longest main-thread task seen by each case that watches for them. A
# goal of the benchmarks (bench/page_tasks.py holds them to 100 ms), never a
# bound here: a loaded machine stretches every task.
LONGEST_TASKS = {}

# Headless Chromium offers the save dialog but cannot show it: without it the
# page takes the Blob path, a download.
NO_PICKER = "window.showSaveFilePicker = undefined;"

# Makes every side of the page check each message it posts and takes against
# the table in messages.js; see Page.tearDown.
CHECK_MESSAGES = "window.meldryCheckMessages = true;"

# The longest main-thread task from now on, for the long-task bound.
OBSERVE_TASKS = """
window.longestTask = 0;
new PerformanceObserver(list => {
  for (const e of list.getEntries()) window.longestTask = Math.max(window.longestTask, e.duration);
}).observe({type: 'longtask'});
"""


# What the page spells out as <U+XXXX> besides controls, format characters
# and spaces other than the plain one: characters drawn as nothing at all.
BLANK = set("\u034f\u115f\u1160\u17b4\u17b5\u3164\uffa0") | {chr(c) for c in range(0xfe00, 0xfe10)}


def visible(name):
    """`name` as the page shows it, worked out from the Unicode categories."""
    return "".join(
        f"<U+{ord(c):04X}>"
        if c != " " and (unicodedata.category(c) in ("Cc", "Cf", "Zs", "Zl", "Zp") or c in BLANK)
        else c
        for c in name)

def blend(colour, under, opacity, paper):
    """`colour` (RGB, maybe with alpha) drawn over `under`, the whole at
    `opacity` over the page's `paper`."""
    alpha = colour[3] if len(colour) > 3 else 1
    drawn = [c * alpha + u * (1 - alpha) for c, u in zip(colour[:3], under[:3])]
    return [d * opacity + p * (1 - opacity) for d, p in zip(drawn, paper[:3])]


def contrast(a, b):
    """The contrast ratio of two colours, as WCAG defines it."""
    def luminance(rgb):
        lin = [(c / 255 / 12.92) if c / 255 <= 0.03928 else ((c / 255 + 0.055) / 1.055) ** 2.4
               for c in rgb]
        return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]
    light, dark = sorted((luminance(a), luminance(b)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


class LoopbackService(Service):
    """The driver reached at 127.0.0.1: a bare system may have no /etc/hosts
    to say what "localhost" is, and then the driver is never found."""

    @property
    def service_url(self):
        return f"http://127.0.0.1:{self.port}"

    def is_connectable(self):
        return utils.is_connectable(self.port, "127.0.0.1")


def make_driver(downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    # Root in CI has no sandbox, and containers have a small /dev/shm.
    for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                 "--disable-gpu", "--window-size=1200,1300",
                 # The memory cases collect the page's garbage themselves.
                 "--js-flags=--expose-gc",
                 # Reached through a pipe, not a port on "localhost".
                 "--remote-debugging-pipe"):
        options.add_argument(flag)
    options.add_experimental_option("prefs", {
        "download.default_directory": str(downloads),
        "download.prompt_for_download": False,
    })
    service = LoopbackService(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    driver = webdriver.Chrome(service=service, options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": str(downloads)})
    return driver


def browser_processes(driver):
    """The browser the driver started and every process it started in turn."""
    parents = {}
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                stat = Path(f"/proc/{pid}/stat").read_text()
                parents[int(pid)] = int(stat[stat.rindex(")") + 2:].split()[1])
            except (OSError, ValueError):
                pass
    ours = {driver.service.process.pid}
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in ours and pid not in ours:
                ours.add(pid)
                grew = True
    ours.discard(driver.service.process.pid)
    return ours


def browser_memory(driver):
    """The summed proportional set sizes of the browser's processes, in bytes."""
    total = 0
    for pid in browser_processes(driver):
        try:
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1]) * 1024
        except OSError:
            pass
    return total


class Page(unittest.TestCase):
    """Each case opens the page afresh with an empty download folder."""

    url = None  # the page's address; a subclass serves it over HTTP
    before_page = NO_PICKER  # run before the page's own scripts

    def setUp(self):
        self.sets = Path(ARGS.sets)
        self.downloads = Path(tempfile.mkdtemp(prefix="downloads-", dir=ARGS.work))
        self.driver = make_driver(self.downloads)
        self.addCleanup(self.driver.quit)
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                    {"source": CHECK_MESSAGES + self.before_page})
        self.driver.get(self.url or Path(ARGS.page).resolve().as_uri())
        self.wait = WebDriverWait(self.driver, 60)

    def tearDown(self):
        """Every message the page, the worker, the readers and the writer
        posted or took since the page last loaded fits messages.js."""
        self.assertEqual(self.driver.execute_script("return messages.misfits"), [])

    def shot(self, name):
        shots = Path(ARGS.work) / "screenshots"
        shots.mkdir(parents=True, exist_ok=True)
        self.driver.save_screenshot(str(shots / (name + ".png")))

    def pick(self, *paths):
        self.driver.find_element(By.ID, "pick").send_keys("\n".join(str(p) for p in paths))
        self.wait.until(lambda d: self.states())

    # Carries the files of the test's own input over to the zone as a drag
    # from the desktop would.
    CARRY = ("window.carried = new DataTransfer();"
             "for (const file of document.getElementById('dragged').files) carried.items.add(file);"
             "document.getElementById('dragged').remove();")
    LET_GO = ("document.getElementById('drop').dispatchEvent("
              "    new DragEvent('drop', {dataTransfer: carried, bubbles: true, cancelable: true}));")
    DROP = CARRY + LET_GO

    def hold(self, *paths):
        """Puts files in a file input of the test's own, ready to be dropped."""
        self.driver.execute_script(
            "const input = document.createElement('input');"
            "input.type = 'file'; input.multiple = true; input.id = 'dragged';"
            "document.body.append(input);")
        self.driver.find_element(By.ID, "dragged").send_keys("\n".join(str(p) for p in paths))

    def drop(self, *paths):
        """Drops files on the zone."""
        self.hold(*paths)
        self.driver.execute_script(self.DROP)

    def during_run(self, button, script):
        """Clicks `button` and runs `script` once the run has begun, before
        any message of the worker can end it: the page starts a run within a
        few promise steps of the click, and messages wait for the next task."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            f"document.getElementById('{button}').click();"
            "(async () => {"
            "  for (let i = 0; i < 20 && document.getElementById('cancel').hidden; ++i) await null;"
            "  const running = !document.getElementById('cancel').hidden;"
            f"  {script};"
            "  done(running);"
            "})();")

    def states(self):
        # In one script, as the page redraws its tiles while the pass runs.
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#tiles .tile'), t => t.dataset.state)")

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def run_and_wait(self, button):
        self.driver.find_element(By.ID, button).click()
        self.wait.until(lambda d: not d.find_element(By.ID, button).get_attribute("disabled"))

    def save_download(self):
        self.wait.until(lambda d: d.find_element(By.ID, "save").is_displayed())
        self.driver.find_element(By.ID, "save").click()
        return self.downloaded(1)

    def downloaded(self, count):
        """The `count` downloads, once they are done. Chromium may reserve the
        final name with an empty file before it writes the data aside and
        renames it over: a download is done when nothing is being written and
        the sizes hold still."""
        deadline = time.time() + 60
        last = None
        while time.time() < deadline:
            files = list(self.downloads.iterdir())
            done = [p for p in files if not p.name.endswith(".crdownload")]
            sizes = sorted((p.name, p.stat().st_size) for p in done)
            if len(done) == count and len(done) == len(files) and sizes == last:
                return done
            last = sizes
            time.sleep(0.2)
        self.fail("no download arrived")

    def announced(self):
        return self.driver.find_element(By.ID, "announce").get_attribute("textContent")

    def log(self):
        return self.driver.find_element(By.ID, "log").get_attribute("textContent")

    def console_log(self, set_dir, args):
        """The console program's output for `args`, the set reached as in/, as
        the page shows it: without the in/. The lines on how to call the
        program, which the page leaves out, come only where piece 0 is not
        found: that case holds its log as written out by hand."""
        with tempfile.TemporaryDirectory(dir=ARGS.work) as run_dir:
            os.symlink(set_dir, Path(run_dir) / "in")
            os.mkdir(Path(run_dir) / "out")
            text = subprocess.run([ARGS.console] + args, cwd=run_dir, capture_output=True,
                                  text=True).stdout
        self.assertNotIn("Usage is:", text)
        return text.replace("in/", "")

    def pieces(self, name, numbers):
        return [self.sets / name / f"REPORT.{n}" for n in numbers]

    def split_notes(self, volumes=0):
        """Splits an 800,000-byte notes.txt at 360K in the Split pane, with `volumes` recovery
        volumes; returns its folder and its bytes."""
        work = Path(tempfile.mkdtemp(prefix="split-", dir=ARGS.work))
        original = bytes((i * 7919 + i // 251) % 256 for i in range(800_000))
        (work / "notes.txt").write_bytes(original)
        self.driver.find_element(By.ID, "split-pick").send_keys(str(work / "notes.txt"))
        Select(self.driver.find_element(By.ID, "split-format")).select_by_visible_text("360K")
        if volumes:
            field = self.driver.find_element(By.CSS_SELECTOR, "label > #split-volumes")
            field.clear()
            field.send_keys(str(volumes))
        self.run_and_wait("split-run")
        return work, original

    def joined_by_console(self, piece, work, name):
        """The bytes of `name` as the console program recreates it, into a folder in `work`,
        from the downloaded `piece`."""
        joined = Path(tempfile.mkdtemp(prefix="joined-", dir=work))
        subprocess.run([ARGS.console, str(self.downloads / piece), str(joined)], check=True,
                       capture_output=True)
        return (joined / name).read_bytes()

    def use_later(self, name):
        """Answers a second file given as `name`: it is the piece."""
        self.wait.until(lambda d: "two_files" in self.states())
        self.driver.find_element(By.CSS_SELECTOR, f"[aria-label='Use the later {name}']").click()

    def listed(self):
        """Waits until the page has taken the files just given."""
        self.wait.until(lambda d: d.execute_script("return !found.listing"))


class Cases(Page):
    def test_the_chooser_is_reached_with_the_keyboard(self):
        body = self.driver.find_element(By.TAG_NAME, "body")
        body.send_keys(Keys.TAB)
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "pick")
        self.assertEqual(self.driver.find_element(By.ID, "pick").get_attribute("multiple"),
                         "true")

    def test_good_set_is_checked_and_recreated_under_its_name(self):
        self.pick(*self.pieces("good", range(4)))
        self.assertEqual(self.states(), ["pending"] * 4)
        self.run_and_wait("check")
        self.assertEqual(self.states(), ["checked"] * 4)
        self.assertEqual(self.text("verdict"), "Check passed: every piece is sound.")
        self.assertEqual(self.log(), self.console_log(self.sets / "good", ["-t", "in/REPORT.0"]))
        self.run_and_wait("restore")
        self.assertEqual(self.states(), ["checked"] * 4)
        self.assertEqual(self.log(), self.console_log(self.sets / "good", ["in/REPORT.0", "out"]))
        self.assertEqual(self.text("o-name"), "REPORT.TXT")
        self.assertEqual(self.text("o-size"), "146.5 KiB (150,000 bytes)")
        self.assertEqual(self.text("o-date"), "1994-03-15")
        self.assertEqual(self.text("o-time"), "14:30:00")
        self.assertEqual(self.text("o-attributes"), "read-only, archive")
        [saved] = self.save_download()
        self.assertEqual(saved.name, "REPORT.TXT")
        self.assertEqual(saved.read_bytes(),
                         (self.sets / "good/original/REPORT.TXT").read_bytes())
        self.shot("good")

    def test_damaged_checksum_marks_its_tile_and_fails_the_check(self):
        self.pick(*self.pieces("crc", range(4)))
        self.run_and_wait("check")
        self.assertEqual(self.states(), ["checked", "checked", "checksum_failed", "checked"])
        self.assertEqual(self.text("verdict"), "Check failed.")
        log = self.log()
        self.assertEqual(log, self.console_log(self.sets / "crc", ["-t", "in/REPORT.0"]))
        self.assertIn("WARNING:  file REPORT.2 fails CRC check.", log)
        self.assertIn("Piece 2 fails its checksum", self.text("explain"))
        self.assertEqual(
            self.driver.find_element(By.ID, "announce").get_attribute("textContent"),
            "Check failed. Pieces 0, 1, 3: checked. Piece 2: checksum failed.")
        self.shot("checksum")

    def test_a_piece_gone_since_it_was_picked_fails_its_read(self):
        # The readers read ahead: the piece that went away must still end the
        # run with a failed read, not leave the program waiting for it.
        copy = Path(tempfile.mkdtemp(prefix="gone-", dir=ARGS.work))
        for piece in self.pieces("good", range(4)):
            shutil.copy(piece, copy)
        self.pick(*(copy / f"REPORT.{n}" for n in range(4)))
        (copy / "REPORT.2").unlink()
        for button in ("check", "restore"):
            self.run_and_wait(button)
            self.assertEqual(self.states(), ["checked", "checked", "read_failed", "pending"])
            self.assertFalse(self.driver.find_element(By.ID, "download").is_displayed())

    def test_each_fault_marks_its_tile_and_is_explained(self):
        cases = (
            ("wrong", ["checked", "wrong_number"], "holds piece 5",
             "The file REPORT.1 holds piece 5, not piece 1"),
            ("version", ["checked", "checked", "other_version"], "version 1.1",
             "Piece 2 was made by another version of the splitter (1.1)"),
            ("cut", ["checked", "incorrect_length"], "20,000 bytes",
             "Piece 1 is shorter than it says"),
            # Refused by the pass, as the console refuses it, never only a warning.
            ("mixed", ["checked", "checked", "other_set"],
             "the name OTHER.TXT, 1995-01-01 14:30:00",
             "Piece 2 belongs to another set: it stores the name OTHER.TXT and "
             "1995-01-01 14:30:00, not what piece 0 stores."),
            ("undated", ["checked", "checked", "other_set"], "a date that is no real date",
             "Piece 2 belongs to another set: it stores a date that is no real date, not what"),
        )
        runs = (("check", ["-t", "in/REPORT.0"], "Check failed."),
                ("restore", ["in/REPORT.0", "out"], "The file could not be recreated."))
        for name, states, detail, explained in cases:
            for button, args, verdict in runs:
                with self.subTest(name, button=button):
                    self.driver.get(self.driver.current_url)
                    self.pick(*self.pieces(name, range(4)))
                    self.run_and_wait(button)
                    self.assertEqual(self.states()[:len(states)], states)
                    tiles = self.driver.find_elements(By.CSS_SELECTOR, "#tiles .tile")
                    self.assertIn(detail, tiles[len(states) - 1].text)
                    self.assertIn(explained, self.text("explain"))
                    self.assertEqual(self.text("verdict"), verdict)
                    self.assertFalse(self.driver.find_element(By.ID, "download").is_displayed())
                    self.assertEqual(self.log(), self.console_log(self.sets / name, args))
                    self.shot(name + "-" + button)

    def test_a_second_file_under_a_piece_name_is_used_only_if_the_user_says(self):
        # Two files of one name and date, each cut: their pieces differ only in
        # their data, so only the user can tell which REPORT.1 belongs.
        good, twin = self.pieces("good", range(4)), self.pieces("twin", [1])
        for together in (False, True):
            with self.subTest(together=together):
                self.driver.get(self.driver.current_url)
                if together:
                    self.drop(*good, *twin)
                else:
                    self.pick(*good)
                    self.drop(*twin)
                self.listed()
                self.assertEqual(self.states(), ["pending", "two_files", "pending", "pending"])
                self.assertIn("Two different files are named REPORT.1", self.text("explain"))
                self.assertFalse(self.driver.find_element(By.ID, "restore").is_enabled())
                self.shot("two-files")
                self.driver.find_element(By.CSS_SELECTOR,
                                         "[aria-label='Use the first REPORT.1']").click()
                self.listed()
                self.assertEqual(self.states(), ["pending"] * 4)
                self.assertFalse(self.driver.find_element(By.ID, "explain").is_displayed())
                self.run_and_wait("restore")
                self.assertEqual(self.text("verdict"), "Recreated REPORT.TXT.")
                for old in self.downloads.iterdir():
                    old.unlink()
                [saved] = self.save_download()
                self.assertEqual(saved.read_bytes(),
                                 (self.sets / "good/original/REPORT.TXT").read_bytes())
        # A copy of a picked piece, byte for byte, is that piece: nothing to choose.
        copy = Path(tempfile.mkdtemp(prefix="copy-", dir=ARGS.work))
        shutil.copy(self.sets / "good/REPORT.2", copy)
        self.drop(copy / "REPORT.2")
        self.listed()
        self.assertEqual(self.states(), ["checked"] * 4)

    def test_missing_piece_is_asked_for_then_the_file_is_recreated(self):
        self.pick(*self.pieces("missing", (0, 1, 3)))
        self.assertEqual(self.states(), ["pending", "pending", "absent", "pending"])
        self.run_and_wait("restore")
        self.assertEqual(self.states(), ["checked", "checked", "missing", "pending"])
        tile = self.driver.find_elements(By.CSS_SELECTOR, "#tiles .tile")[2]
        self.assertIn("Add REPORT.2", tile.text)
        self.assertIn("add REPORT.2", self.text("explain"))
        self.assertFalse(self.driver.find_element(By.ID, "download").is_displayed())
        self.assertTrue(self.log().endswith("Trying to open REPORT.2 ...Open failed!\nAborting.\n"))
        self.shot("missing-asked")

        self.drop(self.sets / "missing/later/REPORT.2")
        self.wait.until(lambda d: self.states() == ["checked"] * 4 and
                        d.find_element(By.ID, "save").is_displayed())
        [saved] = self.save_download()
        self.assertEqual(saved.read_bytes(),
                         (self.sets / "missing/original/REPORT.TXT").read_bytes())
        self.shot("missing-added")

    def recovered_set(self, spoil, original=None, cut=("-f", "360K", "-r", "1")):
        """Cuts a file (by default an 800,000-byte notes.txt) with the console splitter into
        pieces and recovery volumes as `cut` says (by default at 360K into 3 pieces and one
        volume), in a folder of its own, then lets `spoil` change that folder; returns the
        folder and the file's bytes."""
        work = Path(tempfile.mkdtemp(prefix="recovered-", dir=ARGS.work))
        if original is None:
            original = bytes((i * 7919 + i // 251) % 256 for i in range(800_000))
        (work / "notes.txt").write_bytes(original)
        (work / "set").mkdir()
        subprocess.run([ARGS.splitter, *cut, "notes.txt", "set"], cwd=work, check=True,
                       capture_output=True)
        spoil(work / "set")
        return work / "set", original

    def test_dropped_recovery_files_rebuild_what_they_can_as_the_console_does(self):
        def damage(piece):
            data = bytearray(piece.read_bytes())
            data[1000] ^= 0x10  # in its data, with the checksum it had
            piece.write_bytes(data)

        def lose(*numbers):
            return lambda folder: [(folder / f"NOTES.{n}").unlink() for n in numbers]

        recreated = "Recreated NOTES.TXT, with piece {} rebuilt from the recovery data."
        can = ("Check failed: piece {} is missing or damaged here, but the recovery data can "
               "rebuild it: Recreate gives the whole file.")
        cases = (
            # what, the spoiling, the check's states, its verdict, the rebuilt tile's detail
            ("a piece lost", lose(1), ["checked", "rebuilt", "checked"], 1, "not given"),
            ("a piece damaged", lambda folder: damage(folder / "NOTES.2"),
             ["checked", "checked", "rebuilt"], 2, "damaged as given"),
            ("more lost than the volume holds", lose(1, 2), ["checked", "missing"], None, None),
        )
        for what, spoil, states, rebuilt, detail in cases:
            with self.subTest(what):
                self.driver.get(self.driver.current_url)
                folder, original = self.recovered_set(spoil)
                self.pick(*sorted(folder.iterdir()))
                self.assertEqual(self.text("recovery"), "Recovery data, to rebuild missing or "
                                 "damaged pieces: NOTES.par2, NOTES.vol0+1.par2")
                self.assertFalse(self.driver.find_element(By.ID, "ignored").is_displayed())
                self.run_and_wait("check")
                self.assertEqual(self.states(), states)
                self.assertEqual(self.log(), self.console_log(folder, ["-t", "in/NOTES.0"]))
                self.assertEqual(self.text("verdict"),
                                 can.format(rebuilt) if rebuilt else "Check failed.")
                self.run_and_wait("restore")
                self.assertEqual(self.log(), self.console_log(folder, ["in/NOTES.0", "out"]))
                if not rebuilt:
                    self.assertEqual(self.text("verdict"), "The file could not be recreated.")
                    self.assertFalse(self.driver.find_element(By.ID, "download").is_displayed())
                    continue
                self.assertEqual(self.states(), states)
                tile = self.driver.find_elements(By.CSS_SELECTOR, "#tiles .tile")[rebuilt]
                self.assertEqual(tile.find_element(By.CLASS_NAME, "detail").text, detail)
                self.assertEqual(tile.find_element(By.CLASS_NAME, "state").text,
                                 "Rebuilt from recovery data")
                self.assertEqual(self.text("verdict"), recreated.format(rebuilt))
                [saved] = self.save_download()
                self.assertEqual(saved.read_bytes(), original)
                saved.unlink()
                self.shot("recovery-" + what.replace(" ", "-"))

    def test_recovery_files_added_after_a_stop_at_a_missing_piece_run_it_again(self):
        folder, original = self.recovered_set(lambda folder: (folder / "NOTES.1").unlink())
        self.pick(folder / "NOTES.0", folder / "NOTES.2")
        self.run_and_wait("restore")
        self.assertEqual(self.states(), ["checked", "missing", "pending"])
        self.drop(folder / "NOTES.par2", folder / "NOTES.vol0+1.par2")
        self.wait.until(lambda d: self.states() == ["checked", "rebuilt", "checked"] and
                        d.find_element(By.ID, "save").is_displayed())
        self.assertEqual(self.text("verdict"),
                         "Recreated NOTES.TXT, with piece 1 rebuilt from the recovery data.")
        [saved] = self.save_download()
        self.assertEqual(saved.read_bytes(), original)

    def test_a_rebuild_beyond_the_pages_memory_is_refused_before_anything_is_written(self):
        # Two lost pieces of 25 MiB make more than the 48 MiB a rebuild holds in memory:
        # the console keeps them in a file aside, which the page's downloads cannot be.
        original = (bytes(range(251)) * (60 * 2**20 // 251 + 1))[:60 * 2**20]
        folder, _ = self.recovered_set(
            lambda folder: [(folder / f"NOTES.{n}").unlink() for n in (0, 1)], original,
            ("-s", "25M", "-r", "2"))
        self.pick(*sorted(folder.iterdir()))
        self.run_and_wait("check")
        self.assertEqual(self.log(), self.console_log(folder, ["-t", "in/NOTES.0"]))
        self.assertIn("The recovery data can rebuild every damaged file", self.log())
        self.assertEqual(self.text("verdict"), "Check failed.")
        self.run_and_wait("restore")
        self.assertTrue(self.log().endswith(
            "Unable to rebuild: the rebuilt files are more than the page can hold in its memory.\n"
            "Check quarn files and recovery files for corruption.  Aborting.\n"), self.log())
        self.assertEqual(self.text("verdict"), "The file could not be recreated.")
        self.assertFalse(self.driver.find_element(By.ID, "download").is_displayed())

    def test_a_run_that_stops_short_leaves_the_next_file_whole(self):
        # Piece 0 alone is 40 MiB, so when the run stops at the missing piece 1
        # some of its batches are still being made into Blobs; they must not
        # count for the run that follows once piece 1 is added.
        self.pick(*self.pieces("large", [0]))
        self.run_and_wait("restore")
        self.assertEqual(self.states(), ["checked", "missing"])
        self.drop(*self.pieces("large", [1]))
        self.wait.until(lambda d: self.states() == ["checked"] * 2 and
                        d.find_element(By.ID, "save").is_displayed())
        [saved] = self.save_download()
        self.assertEqual(saved.read_bytes(),
                         (self.sets / "large/original/REPORT.TXT").read_bytes())

    def test_unsafe_stored_name_is_refused_and_nothing_is_offered(self):
        # The download may land on Windows, so a device name is refused as well.
        for name, stored in (("unsafe", "../EVIL.TXT"), ("device", "CON.TXT")):
            with self.subTest(stored=stored):
                self.driver.get(self.driver.current_url)
                self.pick(*self.pieces(name, range(4)))
                self.run_and_wait("restore")
                self.assertEqual(self.states(), ["unsafe_name", "pending", "pending", "pending"])
                self.assertTrue(self.log().endswith(
                    "Input file contains an invalid original file name.\nAborted.\n"))
                self.assertIn(f"Refused: piece 0 says the original was called “{stored}”",
                              self.text("explain"))
                self.assertEqual(self.text("verdict"), "The file could not be recreated.")
                self.assertFalse(self.driver.find_element(By.ID, "download").is_displayed())
                self.shot(name)
        time.sleep(0.5)
        self.assertEqual(list(self.downloads.iterdir()), [])

    def test_stored_names_are_decoded_shown_and_saved_or_refused(self):
        rows = json.loads((self.sets / "names.json").read_text(encoding="utf-8"))
        for row in rows:
            stored = bytes.fromhex(row["stored"])
            shown = visible(stored.decode("cp437"))
            with self.subTest(stored=stored):
                self.driver.get(self.driver.current_url)
                self.pick(*[self.sets / row["set"] / f"REPORT.{n}" for n in (0, 1)])
                self.run_and_wait("check")
                self.assertEqual(self.text("verdict"), "Check passed: every piece is sound."
                                 if row["saved"] is not None else "Check failed.")
                self.run_and_wait("restore")
                # Read as the page holds it: .text would trim a trailing space.
                self.assertEqual(self.driver.find_element(By.ID, "o-name")
                                 .get_attribute("textContent"), shown)
                if row["saved"] is None:
                    self.assertEqual(self.states()[0], "unsafe_name")
                    self.assertIn(f"the original was called “{shown}”", self.text("explain"))
                    self.assertFalse(self.driver.find_element(By.ID, "download").is_displayed())
                    continue
                self.assertEqual(self.text("verdict"), f"Recreated {shown}.")
                self.assertEqual(self.text("save"), f"Save {shown}, 300 bytes")
                for old in self.downloads.iterdir():
                    old.unlink()
                [saved] = self.save_download()
                self.assertEqual(saved.name, row["saved"])
                self.assertEqual(saved.read_bytes(),
                                 (self.sets / row["set"] / "original").read_bytes())
        self.shot("names")

    def test_piece_files_named_with_invisible_characters_show_them(self):
        # A right-to-left mark turns "REPORT.0" around on the screen.
        tricky = Path(tempfile.mkdtemp(prefix="tricky-", dir=ARGS.work))
        names = [f"\u202eREPORT.{n}" for n in range(4)]
        for n, name in enumerate(names):
            shutil.copy(self.sets / f"good/REPORT.{n}", tricky / name)
        self.pick(*(tricky / name for name in names))
        self.run_and_wait("check")
        shown = [t.text for t in self.driver.find_elements(By.CSS_SELECTOR, "#tiles .name")]
        self.assertEqual(shown, [visible(name) for name in names])
        log = self.log()
        self.assertNotIn("\u202e", log)
        self.assertIn(f"Trying to open {visible(names[3])} ...Succeeded\n", log)

    def test_names_are_shown_with_invisible_characters_spelled_out(self):
        cases = (
            ("REPORT.TXT", "REPORT.TXT"),
            ("A B.TXT", "A B.TXT"),
            ("MÜLLER.TXT", "MÜLLER.TXT"),
            ("A\u202eTXT.EXE", "A<U+202E>TXT.EXE"),
            ("A\u200bB", "A<U+200B>B"),
            ("\u2066X\u2069", "<U+2066>X<U+2069>"),
            ("DATA\u00a0.TXT", "DATA<U+00A0>.TXT"),
            ("A\u3000B\ufeff", "A<U+3000>B<U+FEFF>"),
            ("\u3164.TXT", "<U+3164>.TXT"),
            ("A\x1bB\x7f", "A<U+001B>B<U+007F>"),
        )
        for name, shown in cases:
            self.assertEqual(self.driver.execute_script("return shownName(arguments[0])", name),
                             shown)
            self.assertEqual(visible(name), shown, name)

    def test_every_piece_state_the_program_names_has_words_on_the_page(self):
        # The states come from the program itself: one it gains is never shown raw.
        self.wait.until(lambda d: d.execute_script("return program.facts !== null"))
        self.assertEqual(self.driver.execute_script(
            "return program.facts.states.filter(state => !(state in labels))"), [])
        self.assertIn("checksum_failed", self.driver.execute_script("return program.facts.states"))

    def test_every_message_the_program_posts_is_in_the_table(self):
        # The types come from the program itself: one it gains must be listed.
        self.wait.until(lambda d: d.execute_script("return program.facts !== null"))
        self.assertEqual(self.driver.execute_script(
            "return program.facts.posted.filter(type => !(type in messages.table) ||"
            " !messages.table[type].from.split(' ').includes('worker'))"), [])
        self.assertIn("finished", self.driver.execute_script("return program.facts.posted"))

    def test_a_message_that_does_not_fit_the_table_is_caught(self):
        """The check the other cases rely on: the page's own, and the
        worker's, which the page hears of; both then let it go."""
        self.wait.until(lambda d: d.execute_script("return program.facts !== null"))
        # Each is one the worker lets go: a batch of no run, or nothing it knows.
        cases = (({"type": "written", "block": None, "run": -1, "extra": 1}, "with extra"),
                 ({"type": "written", "run": -1}, "without block"),
                 ({"type": "renamed"}, "no known type"),
                 ({"type": "alive"}, "'alive' posted by the page"))
        for message, why in cases:
            with self.subTest(message=message):
                self.driver.execute_script("messages.post(program.worker, arguments[0])", message)
                # Once from the page as it posts, once from the worker as it takes.
                self.wait.until(lambda d: len(d.execute_script("return messages.misfits")) == 2)
                posted, taken = self.driver.execute_script("return messages.misfits.splice(0)")
                self.assertIn(why, posted)
                self.assertIn(message["type"], taken)
        # And the messages of a run were looked at: each type the page took.
        self.pick(*self.pieces("good", range(4)))
        self.run_and_wait("restore")
        self.assertLessEqual(
            {"facts", "numbers", "log", "piece", "progress", "output", "blob", "digest",
             "verified", "finished", "done"},
            set(self.driver.execute_script("return Array.from(messages.seen)")))

    def test_each_attribute_bit_has_its_own_word(self):
        cases = (
            (0x00, "none"),
            (0x01, "read-only"),
            (0x02, "hidden"),
            (0x04, "system"),
            (0x08, "volume label"),
            (0x10, "directory"),
            (0x20, "archive"),
            (0x21, "read-only, archive"),
            (0x27, "read-only, hidden, system, archive"),
            (0xC0, "bit 6, bit 7"),
            (0xFF, "read-only, hidden, system, volume label, directory, archive, bit 6, bit 7"),
        )
        for word, text in cases:
            self.assertEqual(
                self.driver.execute_script("return attributesText(arguments[0])", word), text)

    def test_changed_pieces_clear_the_verdict_and_the_file(self):
        self.pick(*self.pieces("good", range(4)))
        self.run_and_wait("check")
        self.assertEqual(self.text("verdict"), "Check passed: every piece is sound.")
        # A damaged piece in place of a good one makes the verdict stale.
        self.drop(self.sets / "crc/REPORT.2")
        self.use_later("REPORT.2")
        self.wait.until(lambda d: self.states() == ["pending"] * 4)
        self.assertEqual(self.text("verdict"), "The pieces changed: Check or Recreate again.")
        self.assertEqual(self.announced(), "The pieces changed: Check or Recreate again.")
        # A damaged result is offered as a warning, not as a success.
        self.run_and_wait("restore")
        self.assertEqual(self.states(), ["checked", "checked", "checksum_failed", "checked"])
        self.assertEqual(self.text("verdict"), "Recreated REPORT.TXT, but a piece failed its "
                         "checksum: the file is damaged.")
        self.assertEqual(self.driver.find_element(By.ID, "verdict").get_attribute("class"), "warn")
        self.assertIn("warn", self.driver.find_element(By.ID, "download").get_attribute("class"))
        self.assertTrue(self.text("save").startswith("Save the damaged REPORT.TXT"))
        self.shot("damaged-result")
        # Putting the good piece back asks before the unsaved file goes.
        self.drop(self.sets / "good/REPORT.2")
        self.wait.until(lambda d: d.find_element(By.ID, "ask").is_displayed())
        self.assertIn("lets go of REPORT.TXT, recreated but not saved", self.text("ask"))
        self.assertEqual(self.states(), ["checked", "checked", "checksum_failed", "checked"])
        self.driver.find_element(By.ID, "ask-discard").click()
        self.use_later("REPORT.2")
        self.wait.until(lambda d: self.states() == ["pending"] * 4)
        self.assertFalse(self.driver.find_element(By.ID, "download").is_displayed())
        self.assertEqual(self.text("verdict"), "The pieces changed: Check or Recreate again.")
        self.run_and_wait("check")
        self.assertEqual(self.text("verdict"), "Check passed: every piece is sound.")
        # So does a piece taken away.
        self.driver.find_element(By.CSS_SELECTOR, "[aria-label='Remove REPORT.3']").click()
        self.wait.until(lambda d: self.states() == ["pending"] * 3)
        self.assertEqual(self.text("verdict"), "The pieces changed: Check or Recreate again.")

    def test_focus_goes_to_what_a_run_offers_or_its_verdict(self):
        active = lambda: self.driver.switch_to.active_element.get_attribute("id")
        self.pick(*self.pieces("good", range(4)))
        self.run_and_wait("check")
        self.assertEqual(active(), "verdict")
        self.run_and_wait("restore")
        self.assertEqual(active(), "save")
        self.driver.find_element(By.ID, "save").send_keys(Keys.ENTER)
        self.downloaded(1)
        self.assertEqual(active(), "save")
        self.driver.find_element(By.ID, "clear").click()
        self.pick(*self.pieces("large", range(2)))
        self.assertTrue(self.during_run("restore", "document.getElementById('cancel').click()"))
        self.assertEqual(active(), "verdict")

    def test_what_is_not_the_set_is_quiet_yet_readable(self):
        # A copy of piece 3 as piece 4: after the last piece, drawn apart.
        after = Path(tempfile.mkdtemp(prefix="after-", dir=ARGS.work))
        for n in range(4):
            shutil.copy(self.sets / f"good/REPORT.{n}", after)
        shutil.copy(self.sets / "good/REPORT.3", after / "REPORT.4")
        self.pick(*sorted(after.iterdir()))
        self.run_and_wait("check")
        self.assertEqual(self.states()[4], "beyond")
        # The text's colour over the tile's background, both through the
        # tile's opacity over the page, as one sees them.
        colours = self.driver.execute_script("""
            const tile = document.querySelectorAll('#tiles .tile')[4];
            const rgb = c => c.match(/[\\d.]+/g).map(Number);
            return [rgb(getComputedStyle(tile.querySelector('.state')).color),
                    rgb(getComputedStyle(tile.querySelector('.detail')).color),
                    rgb(getComputedStyle(tile).backgroundColor),
                    Number(getComputedStyle(tile).opacity),
                    rgb(getComputedStyle(document.documentElement).backgroundColor)];""")
        state, detail, background, opacity, paper = colours
        for text in (state, detail):
            self.assertGreaterEqual(contrast(blend(text, background, opacity, paper),
                                             blend(background, background, opacity, paper)), 4.5)
        # During a run the chooser looks as disabled as it is.
        self.assertTrue(self.during_run("check", "window.chooserOpacity = "
                                        "getComputedStyle(document.querySelector('label[for=pick]'))"
                                        ".opacity"))
        self.assertEqual(self.driver.execute_script("return window.chooserOpacity"), "0.45")

    def test_the_question_lets_nothing_behind_it_act(self):
        self.pick(*self.pieces("good", range(4)))
        self.run_and_wait("restore")
        self.wait.until(lambda d: d.find_element(By.ID, "save").is_displayed())
        self.drop(*self.pieces("twin", range(4)))
        self.wait.until(lambda d: d.find_element(By.ID, "ask").is_displayed())
        self.assertEqual(self.text("ask-note"), "")
        # Check pressed behind the question, with the mouse and from a script.
        try:
            self.driver.find_element(By.ID, "check").click()
        except (ElementClickInterceptedException, ElementNotInteractableException):
            pass
        self.driver.execute_script("document.getElementById('check').click()")
        self.assertIn("Adding files lets go of REPORT.TXT", self.text("ask-text"))
        self.shot("question")
        self.driver.find_element(By.ID, "ask-discard").click()
        self.listed()
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "verdict")
        # The files dropped are there, each a second file under a picked name.
        self.assertEqual(self.states(), ["two_files"] * 4)
        self.assertEqual(self.text("verdict"), "The pieces changed: Check or Recreate again.")
        self.assertEqual(self.announced(), "The pieces changed: Check or Recreate again.")
        self.assertFalse(self.driver.find_element(By.ID, "download").is_displayed())

    def test_a_drop_during_a_run_is_refused_and_the_result_kept(self):
        self.pick(*self.pieces("large", range(2)))
        self.hold(self.sets / "good/REPORT.3")
        self.assertTrue(self.during_run("restore", self.DROP))
        self.assertIn("A run is going: the files were not added.", self.text("notice"))
        self.wait.until(lambda d: d.find_element(By.ID, "save").is_displayed())
        self.assertEqual(self.text("verdict"), "Recreated REPORT.TXT.")
        self.assertEqual(self.states(), ["checked"] * 2)
        [saved] = self.save_download()
        self.assertEqual(saved.read_bytes(),
                         (self.sets / "large/original/REPORT.TXT").read_bytes())

    def test_cancel_stops_the_run_and_the_page_goes_on(self):
        self.pick(*self.pieces("large", range(2)))
        self.assertTrue(self.during_run(
            "restore", "document.getElementById('cancel').click()"))
        self.assertEqual(self.text("verdict"), "Recreate cancelled: nothing was saved.")
        self.assertFalse(self.driver.find_element(By.ID, "cancel").is_displayed())
        self.assertFalse(self.driver.find_element(By.ID, "download").is_displayed())
        self.run_and_wait("check")
        self.assertEqual(self.text("verdict"), "Check passed: every piece is sound.")
        time.sleep(0.5)
        self.assertEqual(list(self.downloads.iterdir()), [])

    def test_a_file_the_browser_cannot_give_back_is_not_offered(self):
        # Stands in for a recreated file the browser lost or mixed up: the Blob
        # the page makes of the batches is swapped for part of another file
        # of as many bytes, read from the disk, which may then be deleted.
        swap = ("const real = window.Blob;"
                "const stand = document.getElementById('dragged').files[0];"
                "document.getElementById('dragged').remove();"
                "window.Blob = function (parts, options) {"
                "  return stand.slice(0, new real(parts, options).size);"
                "};")
        for gone in (False, True):
            with self.subTest(gone=gone):
                self.driver.get(self.driver.current_url)
                stand = Path(tempfile.mkdtemp(prefix="stand-", dir=ARGS.work)) / "STAND"
                shutil.copy(self.sets / "large/REPORT.0", stand)
                self.pick(*self.pieces("good", range(4)))
                self.hold(stand)
                self.driver.execute_script(swap)
                if gone:
                    stand.unlink()
                self.run_and_wait("restore")
                self.assertEqual(self.text("verdict"), "REPORT.TXT was recreated, but the browser "
                                 "could not give it back whole: nothing is offered for saving. "
                                 "Recreate it again.")
                self.assertEqual(self.driver.find_element(By.ID, "verdict").get_attribute("class"),
                                 "bad")
                self.assertFalse(self.driver.find_element(By.ID, "download").is_displayed())
                self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"),
                                 "restore")
        self.shot("not-given-back")

    def test_a_program_that_dies_ends_the_run_and_can_run_again(self):
        runs = (("check", "checked", "Check passed: every piece is sound."),
                ("restore", "recreated", "Recreated REPORT.TXT."))
        for how in ("abort", "close"):
            for button, done, verdict in runs:
                with self.subTest(how, button=button):
                    self.driver.get(self.driver.current_url)
                    self.pick(*self.pieces("good", range(4)))
                    self.driver.execute_script("window.meldryTestCrash = arguments[0]", how)
                    self.run_and_wait(button)
                    self.assertRegex(self.text("verdict"),
                                     r"^The program stopped before the end \(.+\): nothing was " +
                                     done + r"\. Press ")
                    self.assertEqual(
                        self.driver.find_element(By.ID, "verdict").get_attribute("class"), "bad")
                    self.assertFalse(self.driver.find_element(By.ID, "cancel").is_displayed())
                    self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"),
                                     button)
                    self.shot("died-" + how)
                    self.driver.execute_script("window.meldryTestCrash = null")
                    self.run_and_wait(button)
                    self.assertEqual(self.text("verdict"), verdict)

    def test_sets_that_are_not_what_they_seem_are_explained(self):
        cases = (
            ("notpiece", "check", ["not_a_piece", "pending", "pending", "pending"],
             "REPORT.0 is not a piece: its first bytes are not a piece's header.",
             "Check failed."),
            ("noend", "restore", ["checked"] * 4 + ["missing"],
             "No piece read so far is marked as the last one. Either REPORT.4 exists and is "
             "missing here: add it, and the run starts again by itself; or the last piece, "
             "REPORT.3, may be damaged or cut off", "The file could not be recreated."),
        )
        for name, button, states, explained, verdict in cases:
            with self.subTest(name):
                self.driver.get(self.driver.current_url)
                self.pick(*self.pieces(name, range(4)))
                self.run_and_wait(button)
                self.assertEqual(self.states(), states)
                self.assertIn(explained, self.text("explain"))
                self.assertEqual(self.text("verdict"), verdict)
                self.assertFalse(self.driver.find_element(By.ID, "download").is_displayed())
                self.shot(name)

    def test_files_left_aside_say_why(self):
        aside = Path(tempfile.mkdtemp(prefix="aside-", dir=ARGS.work))
        for name in ("REPORT", "REPORT.00", "REPORT (1).3", "REPORT.256", "OTHER.vol0+1.par2"):
            shutil.copy(self.sets / "good/REPORT.1", aside / name)
        self.pick(*self.pieces("good", range(1, 4)), *sorted(aside.iterdir()))
        listed = self.text("ignored-list").splitlines()
        self.assertEqual(sorted(listed), [
            "OTHER.vol0+1.par2: recovery data for the set of OTHER.…, not this one",
            "REPORT (1).3: belongs to the set of REPORT (1).…, not this one",
            "REPORT.00: its number has a leading zero, which the number of a piece never has",
            "REPORT.256: a set has at most 256 pieces, numbered 0 to 255",
            "REPORT: its name does not end in a piece number",
        ])
        # Without piece 0 the console would say how to ask it for help; the page does not.
        self.run_and_wait("check")
        self.assertEqual(self.log(), (
            "MELDRY  1.0  (c) 2026 The meldry developers (MIT)  -- recreates the original\n"
            "                      file from its QUARN files\n"
            "\n"
            "Unable to open input file.  Aborted.\n"
            "REMEMBER:  the first quarn file must be in the input directory.\n"
            "Test failed.\n"))
        self.assertIn("The first piece, REPORT.0, is needed to begin.", self.text("explain"))

    def test_a_drop_of_ten_thousand_files_keeps_the_page_responsive(self):
        # A folder of many files, the pieces among them: what is measured is
        # the page's own work from the drop on, after Chromium's file list.
        many = Path(tempfile.mkdtemp(prefix="drop-", dir=ARGS.work))
        for piece in self.pieces("good", range(4)):
            shutil.copy(piece, many)
        for i in range(9996):
            (many / f"FILE{i // 300}.{i % 300 + 1}").write_bytes(b"x")
        self.hold(*sorted(many.iterdir()))
        self.driver.execute_script(self.CARRY)
        self.driver.execute_script(OBSERVE_TASKS)
        self.driver.execute_script(self.LET_GO)
        self.wait.until(lambda d: self.states() == ["pending"] * 4)
        self.listed()
        self.driver.find_element(By.CSS_SELECTOR, "[aria-label='Remove REPORT.3']").click()
        self.wait.until(lambda d: self.states() == ["pending"] * 3)
        self.listed()
        LONGEST_TASKS[self.id()] = self.driver.execute_script("return window.longestTask")
        listed = self.text("ignored-list").splitlines()
        self.assertEqual(len(listed), 101)
        self.assertEqual(listed[-1], "… and 9,896 more files.")
        self.run_and_wait("check")
        self.assertEqual(self.states(), ["checked"] * 3 + ["missing"])

    def test_many_pieces_keep_the_page_responsive(self):
        self.pick(*self.pieces("many", range(256)))
        self.driver.execute_script(OBSERVE_TASKS)
        self.run_and_wait("restore")
        self.assertEqual(self.states(), ["checked"] * 256)
        self.assertEqual(self.text("verdict"), "Recreated REPORT.TXT.")
        # The live region tells the outcome once, not every line of the log.
        self.assertEqual(
            self.driver.find_element(By.ID, "announce").get_attribute("textContent"),
            "Recreated REPORT.TXT. Pieces 0 to 255: checked.")
        LONGEST_TASKS[self.id()] = self.driver.execute_script("return window.longestTask")
        [saved] = self.save_download()
        self.assertEqual(saved.read_bytes(), (self.sets / "many/original/REPORT.TXT").read_bytes())


class Served(Page):
    """The same page from a static server instead of the disk, with pieces
    larger than the window in which the page reads them."""

    @classmethod
    def setUpClass(cls):
        handler = functools.partial(http.server.SimpleHTTPRequestHandler,
                                    directory=str(Path(ARGS.page).parent))
        handler.log_message = lambda *a: None
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.url = f"http://127.0.0.1:{cls.server.server_address[1]}/index.html"

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()

    # Stands in for the save dialog, which headless Chromium cannot show: the
    # file the user would choose lies in the page's private file system.
    before_page = """
    window.showSaveFilePicker = async options => {
      window.suggestedName = options.suggestedName;
      const dir = await navigator.storage.getDirectory();
      return dir.getFileHandle('chosen', {create: true});
    };"""

    def chosen_digest(self):
        return self.saved_digest("chosen")

    def saved_digest(self, path):
        """The SHA-256 of the file at `path` in the page's private file system."""
        return self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const [folder, name] = arguments[0].includes('/') ? arguments[0].split('/')
                                                              : [null, arguments[0]];
            navigator.storage.getDirectory()
                .then(dir => folder ? dir.getDirectoryHandle(folder) : dir)
                .then(dir => dir.getFileHandle(name)).then(h => h.getFile())
                .then(f => f.arrayBuffer()).then(b => crypto.subtle.digest('SHA-256', b))
                .then(d => done(Array.from(new Uint8Array(d),
                                           x => x.toString(16).padStart(2, '0')).join('')))
                .catch(e => done(String(e)));""", path)

    def test_the_file_is_written_where_the_user_chose(self):
        self.pick(*self.pieces("large", range(2)))
        self.driver.find_element(By.ID, "restore").click()
        self.wait.until(lambda d: self.text("save-note").startswith("Saved"))
        self.assertEqual(self.text("save-note"), "Saved: REPORT.TXT, 70.0 MiB (73,412,665 bytes), "
                         "is written where you chose.")
        self.assertEqual(self.driver.execute_script("return window.suggestedName"), "REPORT.TXT")
        self.assertFalse(self.driver.find_element(By.ID, "save").is_displayed())
        original = (self.sets / "large/original/REPORT.TXT").read_bytes()
        self.assertEqual(self.chosen_digest(), hashlib.sha256(original).hexdigest())
        # A new set may come without asking: nothing unsaved is lost.
        self.pick(*self.pieces("good", range(4)))
        self.assertFalse(self.driver.find_element(By.ID, "ask").is_displayed())

    def test_a_slow_disk_holds_up_the_run_instead_of_filling_the_memory(self):
        # Each write takes a while, and the stand-in counts how many are
        # waiting at once: with no holding back, every batch of the 70 MiB
        # file would be waiting in the page's memory.
        self.driver.execute_script("""
            window.mostWaiting = 0;
            const chosen = window.showSaveFilePicker;
            window.showSaveFilePicker = async options => {
              const handle = await chosen(options);
              return {getFile: () => handle.getFile(), createWritable: async () => {
                const real = await handle.createWritable();
                let waiting = 0;
                return {
                  write: async chunk => {
                    waiting += 1;
                    window.mostWaiting = Math.max(window.mostWaiting, waiting);
                    await new Promise(resolve => setTimeout(resolve, 30));
                    await real.write(chunk);
                    waiting -= 1;
                  },
                  close: () => real.close(),
                  abort: () => real.abort(),
                };
              }};
            };""")
        self.pick(*self.pieces("large", range(2)))
        self.driver.find_element(By.ID, "restore").click()
        self.wait.until(lambda d: self.text("save-note").startswith("Saved"))
        self.assertLessEqual(self.driver.execute_script("return window.mostWaiting"), 4)
        original = (self.sets / "large/original/REPORT.TXT").read_bytes()
        self.assertEqual(self.chosen_digest(), hashlib.sha256(original).hexdigest())

    def test_no_run_when_no_place_is_chosen(self):
        self.driver.execute_script(
            "window.showSaveFilePicker = async () => {"
            "  throw new DOMException('The user aborted a request.', 'AbortError'); };")
        self.pick(*self.pieces("good", range(4)))
        self.driver.find_element(By.ID, "restore").click()
        self.wait.until(lambda d: self.text("verdict").startswith("Nothing"))
        self.assertEqual(self.text("verdict"),
                         "Nothing was recreated: no place to save the file was chosen.")
        self.assertEqual(self.states(), ["pending"] * 4)
        self.assertEqual(self.log(), "")

    def test_a_run_that_waited_for_a_piece_writes_where_the_user_chose(self):
        self.pick(*self.pieces("missing", (0, 1, 3)))
        self.driver.find_element(By.ID, "restore").click()
        self.wait.until(lambda d: "missing" in self.states() and
                        d.find_element(By.ID, "restore").is_enabled())
        self.assertEqual(self.states(), ["checked", "checked", "missing", "pending"])
        self.drop(self.sets / "missing/later/REPORT.2")
        self.wait.until(lambda d: self.text("save-note").startswith("Saved"))
        self.assertEqual(self.states(), ["checked"] * 4)
        self.assertFalse(self.driver.find_element(By.ID, "save").is_displayed())
        original = (self.sets / "missing/original/REPORT.TXT").read_bytes()
        self.assertEqual(self.chosen_digest(), hashlib.sha256(original).hexdigest())

    def test_every_piece_of_a_split_is_saved_into_the_folder_chosen(self):
        # Stands in for the folder dialog: the folder chosen is one in the
        # page's private file system, holding what is there before.
        self.driver.execute_script("""
            window.showDirectoryPicker = async () => {
              const root = await navigator.storage.getDirectory();
              return root.getDirectoryHandle('pieces', {create: true});
            };""")
        work, _ = self.split_notes()
        self.driver.find_element(By.ID, "split-save-all").click()
        self.wait.until(lambda d: self.text("split-save-note").startswith("All"))
        self.assertEqual(self.text("split-save-note"), "All 3 pieces are saved in pieces.")
        states = [t.text for t in self.driver.find_elements(By.CSS_SELECTOR, "#split-tiles .state")]
        self.assertEqual(states, ["Saved in pieces"] * 3)
        console = work / "console"
        console.mkdir()
        subprocess.run([ARGS.splitter, "-f", "360K", "notes.txt", "console"], cwd=work,
                       check=True, capture_output=True)
        for name in ("NOTES.0", "NOTES.1", "NOTES.2"):
            self.assertEqual(self.saved_digest("pieces/" + name),
                             hashlib.sha256((console / name).read_bytes()).hexdigest())
        self.shot("split-saved")
        # A folder that holds a piece already is left as it is.
        self.driver.find_element(By.ID, "split-save-all").click()
        self.wait.until(lambda d: self.text("split-save-note").startswith("Nothing"))
        self.assertEqual(self.text("split-save-note"), "Nothing was saved: the folder pieces "
                         "already holds NOTES.0, NOTES.1, NOTES.2. Choose another folder, or "
                         "empty this one.")

    def test_the_save_dialog_suggests_the_stored_name_whatever_its_letters(self):
        rows = json.loads((self.sets / "names.json").read_text(encoding="utf-8"))
        for row in rows:
            if row["saved"] is None or row["saved"].isascii():
                continue
            with self.subTest(saved=row["saved"]):
                self.driver.get(self.driver.current_url)
                self.pick(*[self.sets / row["set"] / f"REPORT.{n}" for n in (0, 1)])
                self.driver.find_element(By.ID, "restore").click()
                self.wait.until(lambda d: self.text("save-note").startswith("Saved"))
                self.assertEqual(self.driver.execute_script("return window.suggestedName"),
                                 row["saved"])

    def test_large_set_is_recreated(self):
        self.driver.execute_script(NO_PICKER)  # the download, as where no dialog is offered
        self.pick(*self.pieces("large", range(2)))
        self.run_and_wait("restore")
        self.assertEqual(self.states(), ["checked"] * 2)
        [saved] = self.save_download()
        self.assertEqual(saved.read_bytes(),
                         (self.sets / "large/original/REPORT.TXT").read_bytes())

    def test_split_speaks_of_the_pages_own_controls(self):
        work = Path(tempfile.mkdtemp(prefix="split-", dir=ARGS.work))
        (work / "a-long-name.txt").write_bytes(b"x" * 1000)
        (work / "SMALL.TXT").write_bytes(b"y" * 1000)
        for name, size in (("BIG.DAT", 400_000_000), ("HUGE.DAT", 4_000_000_000)):
            with open(work / name, "wb") as sparse:
                sparse.truncate(size)
        failed = "The file could not be split: see the messages below."
        cases = (
            ("a-long-name.txt", "1.44M", failed, "The name a-long-name.txt cannot be an MS-DOS "
             "name: at most 8 characters before the dot and 3 after it.\nType the name to store "
             "in the Stored name field, for example A-LONG-N.TXT.\n"),
            ("BIG.DAT", "1.44M", failed, "The smallest piece size that works is 1562550 bytes: "
             "choose a larger disk format in the Disk format menu.\n"),
            ("HUGE.DAT", "2.88M", failed, "The smallest piece size that works is 15625050 bytes: "
             "no disk format holds pieces that large, so this file cannot be cut into one set "
             "here.\n"),
            ("SMALL.TXT", "1.44M", "Cut into 1 piece: save it.", "Writing SMALL.0 ...Done\n"),
        )
        for name, disk, verdict, said in cases:
            with self.subTest(name, disk=disk):
                self.driver.get(self.driver.current_url)
                self.driver.find_element(By.ID, "split-pick").send_keys(str(work / name))
                Select(self.driver.find_element(By.ID, "split-format")).select_by_visible_text(disk)
                self.run_and_wait("split-run")
                self.assertEqual(self.text("split-verdict"), verdict)
                # Failure in the failure's colour, as the verdict of a join.
                colour = self.driver.execute_script(
                    "return getComputedStyle(document.getElementById('split-verdict')).color")
                self.assertEqual(colour, "rgb(31, 122, 61)" if verdict != failed
                                 else "rgb(179, 38, 30)")
                log = self.log()
                self.assertIn(said, log)
                for console_only in (" -n", " -s", "out/"):
                    self.assertNotIn(console_only, log)
                self.shot("split-" + name)

    def test_a_count_of_volumes_out_of_range_splits_nothing(self):
        work = Path(tempfile.mkdtemp(prefix="split-", dir=ARGS.work))
        (work / "SMALL.TXT").write_bytes(b"y" * 1000)
        self.driver.find_element(By.ID, "split-pick").send_keys(str(work / "SMALL.TXT"))
        field = self.driver.find_element(By.ID, "split-volumes")
        for count in ("257", "-1", "1.5"):
            with self.subTest(count=count):
                field.clear()
                field.send_keys(count)
                self.driver.find_element(By.ID, "split-run").click()
                self.assertEqual(self.text("split-verdict"),
                                 "Give a number of recovery volumes from 0 to 256.")
                self.assertEqual(self.driver.switch_to.active_element, field)
                self.assertEqual(self.log(), "")
                self.assertFalse(self.driver.find_element(By.ID, "split-run").get_attribute(
                    "disabled"))

    def test_each_split_gives_its_memory_back(self):
        # Five splits of one file: once the page has let go of a split's
        # pieces (and collected its own garbage), the browser holds no more
        # than it did after the first, where each split used to keep its
        # pieces' bytes for good. The browser's own figure jumps now and
        # then by more than a file, so the least of the last three is held
        # to it: kept pieces would put every one of them two files or more
        # above the first. The margin is one file's size.
        size = 64 << 20
        work = Path(tempfile.mkdtemp(prefix="split-", dir=ARGS.work))
        (work / "big.bin").write_bytes(os.urandom(size))
        self.driver.find_element(By.ID, "split-pick").send_keys(str(work / "big.bin"))
        Select(self.driver.find_element(By.ID, "split-format")).select_by_visible_text("2.88M")
        held = []
        for _ in range(5):
            self.run_and_wait("split-run")
            self.assertEqual(self.text("split-verdict"), "Cut into 23 pieces: save each one.")
            self.driver.execute_script("gc()")
            held.append(browser_memory(self.driver))
        self.assertLess(min(held[2:]) - held[0], size, [h >> 20 for h in held])

    def test_save_all_hands_every_one_of_many_pieces_to_the_downloads(self):
        # A page cannot see a download arrive, so the pieces go one after
        # another and the note says so; twenty of them must all arrive whole.
        work = Path(tempfile.mkdtemp(prefix="split-", dir=ARGS.work))
        original = os.urandom(20 * 362_000)
        (work / "many.bin").write_bytes(original)
        self.driver.find_element(By.ID, "split-pick").send_keys(str(work / "many.bin"))
        Select(self.driver.find_element(By.ID, "split-format")).select_by_visible_text("360K")
        self.run_and_wait("split-run")
        self.assertEqual(self.text("split-verdict"), "Cut into 20 pieces: save each one.")
        self.driver.execute_script("window.showDirectoryPicker = undefined")
        self.driver.find_element(By.ID, "split-save-all").click()
        names = [f"MANY.{n}" for n in range(20)]
        self.assertEqual(sorted(p.name for p in self.downloaded(20)), sorted(names))
        self.wait.until(lambda d: self.text("split-save-note").startswith("Each"))
        self.assertEqual(self.text("split-save-note"), "Each of the 20 pieces was handed to your "
                         "downloads. The page cannot see them arrive: look there, and save again "
                         "any piece that is missing.")
        self.assertEqual(self.joined_by_console("MANY.0", work, "MANY.BIN"), original)

    def test_a_file_is_split_into_pieces_that_meldry_joins(self):
        work, original = self.split_notes()
        self.assertEqual(self.text("split-verdict"), "Cut into 3 pieces: save each one.")
        links = self.driver.find_elements(By.CSS_SELECTOR, "#split-tiles a")
        names = ["NOTES.0", "NOTES.1", "NOTES.2"]
        self.assertEqual([link.get_attribute("download") for link in links], names)
        self.assertEqual([link.text for link in links], ["Save " + name for name in names])
        # Without a folder dialog, Save all hands them to the downloads in turn.
        self.driver.execute_script("window.showDirectoryPicker = undefined")
        self.driver.find_element(By.ID, "split-save-all").click()
        self.assertEqual(sorted(p.name for p in self.downloaded(len(names))), names)
        self.wait.until(lambda d: self.text("split-save-note").startswith("Each"))
        states = [t.text for t in self.driver.find_elements(By.CSS_SELECTOR, "#split-tiles .state")]
        self.assertEqual(states, ["Handed to your downloads"] * 3)
        for name in names:
            self.assertLessEqual((self.downloads / name).stat().st_size, 362_496)
        # The console splitter writes the same bytes and says the same.
        console = work / "console"
        console.mkdir()
        said = subprocess.run([ARGS.splitter, "-f", "360K", "notes.txt", "console"], cwd=work,
                              capture_output=True, text=True).stdout
        # The page leaves out the worker's directories, as for a join.
        self.assertEqual(self.log(), said.replace("console/", ""))
        for name in names:
            self.assertEqual((self.downloads / name).read_bytes(), (console / name).read_bytes())
        self.assertEqual(self.joined_by_console("NOTES.0", work, "NOTES.TXT"), original)
        self.shot("split")

    def test_a_split_with_a_recovery_volume_survives_a_lost_disk(self):
        work, original = self.split_notes(volumes=1)
        # The page says what the splitter planned, and the log is the console's.
        console = work / "console"
        console.mkdir()
        said = subprocess.run([ARGS.splitter, "-f", "360K", "-r", "1", "notes.txt", "console"],
                              cwd=work, capture_output=True, text=True).stdout
        self.assertEqual(self.log(), said.replace("console/", ""))
        [plan] = [line for line in said.splitlines() if "may be lost" in line]
        self.assertEqual(self.text("split-verdict"),
                         "Cut: " + plan + " Save each file, the recovery files too.")
        names = sorted(p.name for p in console.iterdir())
        recovery = [name for name in names if name.endswith(".par2")]
        self.assertEqual(len(recovery), 2, names)  # the index and the one volume
        links = self.driver.find_elements(By.CSS_SELECTOR, "#split-tiles a")
        self.assertEqual(sorted(link.get_attribute("download") for link in links), names)
        self.assertEqual([link.text for link in links],
                         ["Save " + link.get_attribute("download") for link in links])
        self.assertEqual(self.text("split-save-all"), f"Save all {len(names)} files…")
        self.driver.execute_script("window.showDirectoryPicker = undefined")
        self.driver.find_element(By.ID, "split-save-all").click()
        self.assertEqual(sorted(p.name for p in self.downloaded(len(names))), names)
        for name in names:
            self.assertEqual((self.downloads / name).read_bytes(), (console / name).read_bytes())
        # par2 finds the set whole, and meldry recreates the file without a piece.
        subprocess.run(["par2", "verify", "-q", "NOTES.par2"], cwd=self.downloads, check=True,
                       capture_output=True)
        (self.downloads / "NOTES.1").unlink()
        self.assertEqual(self.joined_by_console("NOTES.0", work, "NOTES.TXT"), original)
        self.shot("split-volumes")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--sets", required=True)
    parser.add_argument("--console", required=True)
    parser.add_argument("--splitter", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--tasks-to", help="write the longest tasks seen, as JSON, to this file")
    ARGS, rest = parser.parse_known_args()
    Path(ARGS.work).mkdir(parents=True, exist_ok=True)
    program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    if ARGS.tasks_to:
        Path(ARGS.tasks_to).write_text(json.dumps(LONGEST_TASKS, indent=1))
    sys.exit(0 if program.result.wasSuccessful() else 1)
