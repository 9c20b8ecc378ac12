#!/usr/bin/env python3
"""Times the page in headless Chromium against the console program on one
100 MiB set of 10 pieces: a check and a restore each, median of the runs.

    bench/page_timing.py [RUNS]     (default 5)

Builds the bench and web presets and writes the set under
${MELDRY_BENCH_DIR:-/tmp/meldry-bench}/page (kept for later runs)."""

import os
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
from page_test import make_driver  # noqa: E402


def build():
    for command in (["cmake", "--preset", "bench"],
                    ["cmake", "--build", "--preset", "bench", "--target", "meldry",
                     "meldry_make_set"],
                    ["cmake", "--preset", "web"], ["cmake", "--build", "--preset", "web"]):
        subprocess.run(command, cwd=root, check=True, stdout=subprocess.DEVNULL)


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    build()
    folder = Path(os.environ.get("MELDRY_BENCH_DIR", "/tmp/meldry-bench")) / "page"
    (folder / "out").mkdir(parents=True, exist_ok=True)
    pieces = [folder / f"BIG.{n}" for n in range(10)]
    if not pieces[-1].exists():
        subprocess.run([root / "build/bench/bench/meldry_make_set", folder / "BIG.",
                        str(100 << 20), "10"], check=True)
    subprocess.run(["cat"] + pieces, stdout=subprocess.DEVNULL, check=True)  # page cache

    console = root / "build/bench/meldry"
    figures = {name: [] for name in ("console check", "console restore",
                                     "page check", "page restore", "page save")}

    def console_run(*args):
        subprocess.run([console, *args], stdout=subprocess.DEVNULL)

    downloads = Path(tempfile.mkdtemp(prefix="meldry-page-downloads-"))
    driver = make_driver(downloads)
    try:
        driver.get((root / "build/web/page/index.html").as_uri())
        wait = WebDriverWait(driver, 600, poll_frequency=0.01)
        driver.find_element(By.ID, "pick").send_keys("\n".join(map(str, pieces)))
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#tiles .tile")) == 10)

        def page_run(button):
            driver.find_element(By.ID, button).click()
            wait.until(lambda d: not d.find_element(By.ID, button).get_attribute("disabled"))

        def page_save():
            driver.find_element(By.ID, "save").click()
            wait.until(lambda d: (downloads / "BIG.DAT").exists())

        for _ in range(runs):
            figures["console check"].append(timed(lambda: console_run("-t", pieces[0])))
            os.chmod(folder / "out", 0o755)
            for old in (folder / "out").iterdir():
                old.unlink()
            figures["console restore"].append(
                timed(lambda: console_run(pieces[0], folder / "out")))
            figures["page check"].append(timed(lambda: page_run("check")))
            figures["page restore"].append(timed(lambda: page_run("restore")))
            for old in downloads.iterdir():
                old.unlink()
            figures["page save"].append(timed(page_save))
        assert driver.find_element(By.ID, "verdict").text == "Recreated BIG.DAT."
    finally:
        driver.quit()
    same = (downloads / "BIG.DAT").read_bytes() == (folder / "out/BIG.DAT").read_bytes()
    for name, values in figures.items():
        print(f"{name:16} median {statistics.median(values):7.3f} s  "
              f"(of {runs}: {min(values):.3f} to {max(values):.3f})")
    print("the page's download equals the console's file:", same)


if __name__ == "__main__":
    main()
