#!/usr/bin/python3
"""Times the page in headless Chromium against the console program on a
large set: a check, a recreate and its save, each from the click to the
verdict (and, for the save, the whole file in the downloads or written where
chosen), beside the page's floor, the time the same browser takes only to
read the same pieces in a worker; with the longest main-thread task
(PerformanceObserver for long tasks) and the peak memory of the browser the
bench started (summed proportional set sizes of its processes) during each,
beside what it holds at rest with the pieces picked.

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
from page_test import NO_PICKER, browser_memory, make_driver  # noqa: E402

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


# Clicks a button and answers, in the page's own clock, how long until the
# run has begun and its verdict is final: no run going, and none of the
# words ending in "…" a run shows meanwhile.
RUN = """
const [button, done] = [arguments[0], arguments[arguments.length - 1]];
const verdict = document.getElementById('verdict');
const busy = () => !verdict.textContent || /…$/.test(verdict.textContent);
const start = performance.now();
document.getElementById(button).click();
let begun = false;  // the verdict on show may be the last run's
const watch = () => {
  begun = begun || busy() || !!program.running;
  if (begun && !busy() && !program.running) {
    done((performance.now() - start) / 1000);
  } else {
    setTimeout(watch, 5);
  }
};
setTimeout(watch, 0);
"""

# The floor: the picked pieces read once, in the page's own stretches of
# 32 MiB, by four of the page's own readers (reader.js) in turn, two stretches
# asked ahead of the one awaited; in the page's own clock.
FLOOR = """
const done = arguments[arguments.length - 1];
const files = Array.from(found.set.pieces.values());
const asks = [];
files.forEach((file, index) => {
  for (let start = 0; start < file.size; start += 32 << 20) {
    asks.push({type: 'read', run: 1, index, start, end: Math.min(file.size, start + (32 << 20))});
  }
});
const ports = [0, 1, 2, 3].map(() => {
  const reader = new Worker(readerUrl);
  const channel = new MessageChannel();
  reader.postMessage({type: 'start', port: channel.port2}, [channel.port2]);
  channel.port1.postMessage({type: 'files', files});
  return {reader, port: channel.port1};
});
const start = performance.now();
let asked = 0, answered = 0;
const ask = () => {
  while (asked < asks.length && asked < answered + 3) {
    ports[asked % ports.length].port.postMessage(asks[asked]);
    asked += 1;
  }
};
ports.forEach(({port}) => {
  port.onmessage = () => {
    answered += 1;
    if (answered < asks.length) return ask();
    ports.forEach(({reader}) => reader.terminate());
    done((performance.now() - start) / 1000);
  };
});
ask();
"""

# A digest of a file in the page's private file system that Python can
# compute too: SHA-256 over the SHA-256 of each 16 MiB of it.
STREAMED_DIGEST = """
const [name, done] = [arguments[0], arguments[arguments.length - 1]];
(async () => {
  const file = await (await (await navigator.storage.getDirectory()).getFileHandle(name)).getFile();
  const parts = [];
  for (let at = 0; at < file.size; at += 16 << 20) {
    parts.push(new Uint8Array(await crypto.subtle.digest(
        'SHA-256', await file.slice(at, at + (16 << 20)).arrayBuffer())));
  }
  const whole = new Uint8Array(parts.length * 32);
  parts.forEach((part, i) => whole.set(part, 32 * i));
  const d = new Uint8Array(await crypto.subtle.digest('SHA-256', whole));
  return Array.from(d, x => x.toString(16).padStart(2, '0')).join('');
})().then(done, e => done(String(e)));
"""


def chunked_digest(path):
    whole = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(16 << 20):
            whole.update(hashlib.sha256(block).digest())
    return whole.hexdigest()


class Memory(threading.Thread):
    """Samples the summed PSS of the browser's processes, those under the
    driver the bench started, four times a second: reading smaps_rollup
    walks a process's page tables under its memory lock, so sampling more
    often slows the browser it measures."""

    def __init__(self, driver):
        super().__init__(daemon=True)
        self.driver = driver
        self.peak = 0
        self.stopped = False

    def sample(self):
        return browser_memory(self.driver)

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

    downloads = Path(tempfile.mkdtemp(prefix="meldry-page-downloads-"))
    driver = make_driver(downloads)
    memory = Memory(driver)
    memory.start()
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
        at_rest = memory.sample()

        def measured(name, action):
            subprocess.run(["cat"] + pieces, stdout=subprocess.DEVNULL, check=True)  # page cache
            driver.execute_script("window.benchLongest = 0; window.benchOver100 = 0;")
            memory.reset()
            seconds = action()
            longest, over = driver.execute_script(
                "return [window.benchLongest, window.benchOver100]")
            note(name, seconds, (longest, over), memory.peak)

        def page_run(button):
            return driver.execute_async_script(RUN, button)

        def downloaded():
            """Waits until the download is whole: its final name, nothing being written."""
            wait.until(lambda d: (downloads / "BIG.DAT").exists() and
                       not any(p.suffix == ".crdownload" for p in downloads.iterdir()) and
                       (downloads / "BIG.DAT").stat().st_size == size)

        def page_recreate_and_save():
            # The streamed file is written and read back before the verdict.
            seconds = page_run("restore")
            note("  of which recreate", seconds)
            if args.save == "blob":
                saving = timed(lambda: (driver.find_element(By.ID, "save").click(), downloaded()))
                note("  of which save", saving)
                seconds += saving
            return seconds

        def floor():
            return driver.execute_async_script(FLOOR)

        for _ in range(args.runs):
            for old in (folder / "out").iterdir():
                old.unlink()
            for old in downloads.iterdir():
                old.unlink()
            note("console check", timed(lambda: console_run("-t", pieces[0])))
            note("console restore", timed(lambda: console_run(pieces[0], folder / "out")))
            # After the check, which lets go of the last run's file.
            measured("page check", lambda: page_run("check"))
            measured("page floor: read only", floor)
            measured("page recreate + save", page_recreate_and_save)
        verdict = driver.find_element(By.ID, "verdict").text
        if args.save == "stream":
            # The private file system lies in the profile; read it back through the page.
            same = driver.execute_async_script(STREAMED_DIGEST, "BIG.DAT") == \
                chunked_digest(folder / "out/BIG.DAT")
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
    print(f"| {'what (x the floor)':30} | time s | longest task ms (over 100 ms) | peak MiB |")
    # Times and peaks are medians; the longest task is the worst of the runs.
    print(f"|{'-' * 32}|--------|-------------------------------|----------|")
    floor_seconds = statistics.median(v[0] for v in rows["page floor: read only"])
    for name, values in rows.items():
        seconds = statistics.median(v[0] for v in values)
        if name in ("page check", "page recreate + save"):
            name += f" ({seconds / floor_seconds:.2f}x)"
        longest = peak = ""
        if values[0][1] is not None:
            worst = max(values, key=lambda v: v[1][0])[1]
            longest = f"{worst[0]:.0f} ({worst[1]})"
            peak = f"{statistics.median(v[2] for v in values) / 2**20:.0f}"
        print(f"| {name:30} | {seconds:6.2f} | {longest:29} | {peak:8} |")
    print(f"Chromium at rest with the pieces picked: {at_rest / 2**20:.0f} MiB")
    print("last verdict:", verdict)
    print("the page's file equals the console's" + ("" if same else " NOT"))


if __name__ == "__main__":
    main()
