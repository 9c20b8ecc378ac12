#!/usr/bin/python3
"""Holds the page's longest main-thread task to its goal, 100 ms, in the
browser cases that watch for long tasks (a drop of 10,000 files, a set of
256 pieces): runs those cases N times with the web build and prints the
longest task of each, median and worst. The cases themselves only record
the figure, since a loaded machine stretches every task.

    bench/page_tasks.py [--runs N]

Builds the page with the web preset and its piece sets as its tests do."""

import argparse
import json
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

root = Path(__file__).resolve().parent.parent
GOAL_MS = 100


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    runs = parser.parse_args().runs
    build = root / "build" / "web"
    for command in (["cmake", "--preset", "web"], ["cmake", "--build", "--preset", "web"],
                    ["ctest", "--test-dir", str(build), "-R", "web_sets"]):
        subprocess.run(command, cwd=root, check=True, stdout=subprocess.DEVNULL)
    seen = {}
    with tempfile.TemporaryDirectory() as work:
        for _ in range(runs):
            tasks = Path(work) / "tasks.json"
            subprocess.run(["/usr/bin/python3", str(root / "web" / "page_test.py"),
                            "--page", str(build / "page" / "index.html"),
                            "--sets", str(build / "sets"),
                            "--console", str(build / "native" / "meldry"),
                            "--splitter", str(build / "native" / "quarn"),
                            "--work", work, "--tasks-to", str(tasks), "-k", "responsive"],
                           check=True, stderr=subprocess.DEVNULL)
            for case, longest in json.loads(tasks.read_text()).items():
                seen.setdefault(case, []).append(longest)
    print(f"| {'case':70} | median ms | worst ms | goal {GOAL_MS} ms |")
    print(f"|{'-' * 72}|-----------|----------|-------------|")
    met = True
    for case, figures in sorted(seen.items()):
        worst = max(figures)
        met = met and worst <= GOAL_MS
        print(f"| {case.split('.', 1)[1]:70} | {statistics.median(figures):9.0f} | {worst:8.0f} "
              f"| {'met' if worst <= GOAL_MS else 'missed':11} |")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
