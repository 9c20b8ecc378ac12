#!/usr/bin/python3
"""Times the page in headless Chromium against the console program on a
large set: a check, a recreate and its save, with the longest main-thread
task (PerformanceObserver for long tasks) and the peak memory of all
Chromium processes (summed proportional set sizes) during each, beside what
they hold at rest with the pieces picked.

    bench/page_timing.py [--set 1g32|3g96] [--runs N] [--page DIR] [--save blob|stream]

--set 1g32 is 1 GiB in 32 pieces (the default), 3g96 is 3 GiB in 96 pieces.
--page times another build of the page (by default build/web/page, built
here with the bench and web presets). --save stream saves through a stand-in
for showSaveFilePicker that writes to the page's private file system, served
over HTTP; blob (the default) saves a download from file://.
The sets are written under ${MELDRY_BENCH_DIR:-/tmp/meldry-bench} and kept."""

import argparse
import functools
import hashlib
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

root = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(root / "web"))
from page_test import NO_PICKER, make_driver  # noqa: E402

SETS = {"1g32": (1 << 30, 32), "3g96": (3 << 30, 96)}

# Records the longest main-thread task since the last reset.
OBSERVE = """
window.benchLongest = 0; window.benchOver100 = 0;
new PerformanceObserver(list => {
  for (const e of list.getEntries()) {
    window.benchLongest = Math.max(window.benchLongest, e.duration);
    if (e.duration > 100) window.benchOver100 += 1;
  }
}).observe({type: 'longtask', buffered: true});
"""

# Stands in for the save dialog: the file goes to the page's private file system.
STREAM = """
window.showSaveFilePicker = async options => {
  const dir = await navigator.storage.getDirectory();
  return dir.getFileHandle(options.suggestedName, {create: true});
};
"""


def build():
    for command in (["cmake", "--preset", "bench"],
                    ["cmake", "--build", "--preset", "bench", "--target", "meldry",
                     "meldry_make_set"],
                    ["cmake", "--preset", "web"], ["cmake", "--build", "--preset", "web"]):
        subprocess.run(command, cwd=root, check=True, stdout=subprocess.DEVNULL)


class Memory(threading.Thread):
    """Samples the summed PSS of every Chromium process four times a second:
    reading smaps_rollup walks a process's page tables under its memory lock,
    so sampling more often slows the browser it measures."""

    def __init__(self):
        super().__init__(daemon=True)
        self.peak = 0
        self.stopped = False

    @staticmethod
    def sample():
        total = 0
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                if "chrom" not in Path(f"/proc/{pid}/comm").read_text():
                    continue
                for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                    if line.startswith("Pss:"):
                        total += int(line.split()[1]) * 1024
            except OSError:
                pass
        return total

    def run(self):
        while not self.stopped:
            self.peak = max(self.peak, self.sample())
            time.sleep(0.25)

    def reset(self):
        self.peak = self.sample()


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(1 << 24):
            h.update(block)
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--set", choices=SETS, default="1g32")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--page", type=Path)
    parser.add_argument("--save", choices=("blob", "stream"), default="blob")
    args = parser.parse_args()
    if args.page is None:
        build()
        args.page = root / "build/web/page"
    size, count = SETS[args.set]
    folder = Path(os.environ.get("MELDRY_BENCH_DIR", "/tmp/meldry-bench")) / args.set
    (folder / "out").mkdir(parents=True, exist_ok=True)
    pieces = [folder / f"BIG.{n}" for n in range(count)]
    if not pieces[-1].exists():
        subprocess.run([root / "build/bench/bench/meldry_make_set", folder / "BIG.",
                        str(size), str(count)], check=True)
    console = root / "build/bench/meldry"

    def console_run(*args):
        subprocess.run([console, *args], stdout=subprocess.DEVNULL)

    rows = {}

    def note(name, seconds, longest=None, peak=None):
        rows.setdefault(name, []).append((seconds, longest, peak))

    memory = Memory()
    memory.start()
    downloads = Path(tempfile.mkdtemp(prefix="meldry-page-downloads-"))
    driver = make_driver(downloads)
    server = None
    try:
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {
            "source": STREAM if args.save == "stream" else NO_PICKER})
        if args.save == "stream":
            handler = functools.partial(http.server.SimpleHTTPRequestHandler,
                                        directory=str(args.page))
            handler.log_message = lambda *a: None
            server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            driver.get(f"http://127.0.0.1:{server.server_address[1]}/index.html")
        else:
            driver.get((args.page / "index.html").resolve().as_uri())
        driver.execute_script(OBSERVE)
        # A page that freezes for a long while still answers in the end.
        driver.set_script_timeout(1800)
        wait = WebDriverWait(driver, 1800, poll_frequency=0.02)
        driver.find_element(By.ID, "pick").send_keys("\n".join(map(str, pieces)))
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#tiles .tile")) == count)
        time.sleep(1)
        at_rest = Memory.sample()

        def measured(name, action):
            subprocess.run(["cat"] + pieces, stdout=subprocess.DEVNULL, check=True)  # page cache
            driver.execute_script("window.benchLongest = 0; window.benchOver100 = 0;")
            memory.reset()
            seconds = timed(action)
            longest, over = driver.execute_script(
                "return [window.benchLongest, window.benchOver100]")
            note(name, seconds, (longest, over), memory.peak)

        def page_run(button):
            driver.find_element(By.ID, button).click()
            time.sleep(0.25)
            wait.until(lambda d: not d.find_element(By.ID, button).get_attribute("disabled"))

        def page_recreate_and_save():
            start = time.perf_counter()
            page_run("restore")
            if args.save == "stream":
                wait.until(lambda d: d.find_element(By.ID, "save-note").text.startswith("Saved"))
            note("  of which recreate", time.perf_counter() - start)
            if args.save == "blob":
                note("  of which save", timed(lambda: (
                    driver.find_element(By.ID, "save").click(),
                    wait.until(lambda d: (downloads / "BIG.DAT").exists()))))

        for _ in range(args.runs):
            for old in (folder / "out").iterdir():
                old.unlink()
            for old in downloads.iterdir():
                old.unlink()
            note("console check", timed(lambda: console_run("-t", pieces[0])))
            note("console restore", timed(lambda: console_run(pieces[0], folder / "out")))
            measured("page check", lambda: page_run("check"))
            measured("page recreate + save", page_recreate_and_save)
            # The page keeps a download's address for 10 s after Save, until
            # the browser has surely begun to read it; the next check's peak
            # would count the file otherwise.
            time.sleep(12)
        verdict = driver.find_element(By.ID, "verdict").text
        if args.save == "stream":
            # The private file system lies in the profile; read it back through the page.
            same = driver.execute_async_script("""
              const done = arguments[0];
              navigator.storage.getDirectory()
                  .then(dir => dir.getFileHandle('BIG.DAT')).then(h => h.getFile())
                  .then(f => done(f.size)).catch(e => done(String(e)));""") == \
                (folder / "out/BIG.DAT").stat().st_size
        else:
            same = digest(downloads / "BIG.DAT") == digest(folder / "out/BIG.DAT")
    finally:
        driver.quit()
        shutil.rmtree(downloads, ignore_errors=True)
        memory.stopped = True
        if server:
            server.shutdown()
    print(f"set {args.set}: {count} pieces, {size / 2**30:.0f} GiB; page {args.page}; "
          f"save by {args.save}; median of {args.runs}")
    print(f"| {'what':22} | time s | longest task ms (over 100 ms) | peak MiB |")
    # Times and peaks are medians; the longest task is the worst of the runs.
    print(f"|{'-' * 24}|--------|-------------------------------|----------|")
    for name, values in rows.items():
        seconds = statistics.median(v[0] for v in values)
        longest = peak = ""
        if values[0][1] is not None:
            worst = max(values, key=lambda v: v[1][0])[1]
            longest = f"{worst[0]:.0f} ({worst[1]})"
            peak = f"{statistics.median(v[2] for v in values) / 2**20:.0f}"
        print(f"| {name:22} | {seconds:6.2f} | {longest:29} | {peak:8} |")
    print(f"Chromium at rest with the pieces picked: {at_rest / 2**20:.0f} MiB")
    print("last verdict:", verdict)
    print("the page's file equals the console's" + ("" if same else " NOT"))


if __name__ == "__main__":
    main()
