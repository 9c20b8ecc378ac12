#!/usr/bin/python3
"""Times the page in headless Chromium against the console program on a set
with recovery data: 64 floppy pieces of 1.44 MB cut by quarn with 7 recovery
volumes, with 1 and with 6 pieces lost. For each, a check and a recreate,
each from the click to the verdict, beside `meldry -t` and `meldry` on the
same files; each recreated file is saved and compared with the original.

    bench/page_recovery.py [--runs N] [--page DIR] [--lost 1,6]

--page times another build of the page (by default build/web/page, built
here with the bench and web presets). The set is written under
${MELDRY_BENCH_DIR:-/tmp/meldry-bench}/floppy64 and kept."""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

root = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(root / "web"))
sys.path.insert(0, str(root / "bench"))
from page_test import NO_PICKER, make_driver  # noqa: E402
from page_timing import RUN, digest, timed  # noqa: E402

PIECES = 64
VOLUMES = 7
# The pieces lost, spread over the set, for each count.
LOST = {1: [5], 6: [3, 13, 23, 33, 43, 53]}


def build():
    for command in (["cmake", "--preset", "bench"],
                    ["cmake", "--build", "--preset", "bench", "--target", "meldry", "quarn"],
                    ["cmake", "--preset", "web"], ["cmake", "--build", "--preset", "web"]):
        subprocess.run(command, cwd=root, check=True, stdout=subprocess.DEVNULL)


def make_set(folder, quarn):
    """The original and its whole set, cut once."""
    original = folder / "FLOPPY.DAT"
    whole = folder / "whole"
    if (whole / "FLOPPY.par2").exists():
        return original, whole
    shutil.rmtree(whole, ignore_errors=True)
    whole.mkdir(parents=True)
    original.write_bytes(random.Random(27).randbytes(PIECES * 1_441_000))
    subprocess.run([quarn, "-f", "1.44M", "-r", str(VOLUMES), original, whole], check=True,
                   stdout=subprocess.DEVNULL)
    assert len(list(whole.glob("FLOPPY.[0-9]*"))) == PIECES
    return original, whole


def spoiled(folder, whole, lost):
    """A folder of links to the set's files but the lost pieces."""
    there = folder / f"lost{len(lost)}"
    shutil.rmtree(there, ignore_errors=True)
    there.mkdir()
    gone = {f"FLOPPY.{n}" for n in lost}
    for file in sorted(whole.iterdir()):
        if file.name not in gone:
            os.link(file, there / file.name)
    return there


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--page", type=Path)
    parser.add_argument("--lost", default="1,6")
    args = parser.parse_args()
    if args.page is None:
        build()
        args.page = root / "build/web/page"
    console = root / "build/bench/meldry"
    folder = Path(os.environ.get("MELDRY_BENCH_DIR", "/tmp/meldry-bench")) / "floppy64"
    original, whole = make_set(folder, root / "build/bench/quarn")
    expected = digest(original)
    out = folder / "out"
    rows = {}
    same = {}
    downloads = Path(tempfile.mkdtemp(prefix="meldry-page-downloads-"))
    driver = make_driver(downloads)
    try:
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": NO_PICKER})
        driver.set_script_timeout(1800)
        wait = WebDriverWait(driver, 1800, poll_frequency=0.02)
        for count in map(int, args.lost.split(",")):
            there = spoiled(folder, whole, LOST[count])
            files = sorted(there.iterdir())
            subprocess.run(["cat", *files], stdout=subprocess.DEVNULL, check=True)  # page cache
            driver.get((args.page / "index.html").resolve().as_uri())
            driver.find_element(By.ID, "pick").send_keys("\n".join(map(str, files)))
            wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#tiles .tile")) == PIECES)
            time.sleep(1)

            def note(what, seconds):
                rows.setdefault((count, what), []).append(seconds)

            for _ in range(args.runs):
                shutil.rmtree(out, ignore_errors=True)
                out.mkdir()
                for old in downloads.iterdir():
                    old.unlink()
                for what, command in (("console -t", ["-t", there / "FLOPPY.0"]),
                                      ("console restore", [there / "FLOPPY.0", out])):
                    note(what, timed(lambda: subprocess.run([console, *command],
                                                            stdout=subprocess.DEVNULL)))
                note("page check", driver.execute_async_script(RUN, "check"))
                note("page recreate", driver.execute_async_script(RUN, "restore"))
                rebuilt = "rebuilt" in driver.find_element(By.ID, "verdict").text
                # Saved, so that the next check need not ask to let the file go.
                driver.find_element(By.ID, "save").click()
                saved = downloads / "FLOPPY.DAT"
                wait.until(lambda d: saved.exists() and
                           saved.stat().st_size == original.stat().st_size and
                           not any(p.suffix == ".crdownload" for p in downloads.iterdir()))
                equal = rebuilt and digest(saved) == expected == digest(out / "FLOPPY.DAT")
                same[count] = same.get(count, True) and equal
    finally:
        driver.quit()
        shutil.rmtree(downloads, ignore_errors=True)
    print(f"{PIECES} pieces of 1.44 MB, {VOLUMES} recovery volumes; page {args.page}; "
          f"median of {args.runs} (s)")
    print("| lost | console -t | page check | × | console restore | page recreate | × |")
    print("|---|---|---|---|---|---|---|")
    for count in sorted({c for c, _ in rows}):
        m = {what: statistics.median(v) for (c, what), v in rows.items() if c == count}
        print(f"| {count} | {m['console -t']:.3f} | {m['page check']:.3f} | "
              f"{m['page check'] / m['console -t']:.1f} | {m['console restore']:.3f} | "
              f"{m['page recreate']:.3f} | {m['page recreate'] / m['console restore']:.1f} |")
    for count, equal in sorted(same.items()):
        print(f"{count} lost: every file the page saved equals the original" +
              ("" if equal else " NOT"))


if __name__ == "__main__":
    main()
