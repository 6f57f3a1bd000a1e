#!/usr/bin/env python3
"""Draws the event-loop lag over time during the flood benchmark, before and after, as a PNG.

Usage: plot_flood.py <after-timeline.json> <before-timeline.json> <out.png> [<after-on-2-cores.json>]
Each timeline (written by bench_flood with GHM_BENCH_TIMELINE) holds, per run, [seconds, lag ms]
pairs: the largest lag of every 10 ms.
"""
import json
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def series(timeline, name):
    points = timeline.get(name, [])
    return [p[0] for p in points], [max(p[1], 0.01) for p in points]


def main():
    after_path, before_path, out = sys.argv[1:4]
    with open(after_path) as handle:
        after = json.load(handle)
    with open(before_path) as handle:
        before = json.load(handle)
    pinned = None
    if len(sys.argv) > 4 and os.path.exists(sys.argv[4]):
        with open(sys.argv[4]) as handle:
            pinned = json.load(handle)

    figure, axes = plt.subplots(figsize=(10, 4.5), dpi=100)
    x, y = series(before, "flood")
    axes.plot(x, y, "o-", color="tab:red", markersize=3, linewidth=1,
              label="before: whole backlog in one call (load %.1f)" % before.get("load", float("nan")))
    x, y = series(after, "flood")
    axes.plot(x, y, color="tab:blue", linewidth=0.8,
              label="now: bounded turns, pooled message path (load %.1f)" % after.get("load", float("nan")))
    if pinned:
        x, y = series(pinned, "flood")
        axes.plot(x, y, color="tab:orange", linewidth=0.8,
                  label="now, pinned to 2 cores (load %.1f)" % pinned.get("load", float("nan")))
    x, y = series(after, "floor")
    axes.plot(x, y, color="tab:gray", linewidth=0.6, alpha=0.8, label="floor: same timer, no traffic")
    axes.axhline(16, color="tab:green", linestyle="--", linewidth=1, label="16 ms: the goal's max (one 60 Hz frame)")
    axes.axhline(4, color="tab:olive", linestyle=":", linewidth=1, label="4 ms: the goal's p99")
    axes.set_yscale("log")
    axes.set_xlabel("time since the run began (s)")
    axes.set_ylabel("lag of a 1 ms timer (ms, largest per 10 ms)")
    axes.set_title("Handler's thread under 10,000 board messages a second (%s cores)" % after.get("cores", "?"))
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(loc="lower right", fontsize=8)
    figure.tight_layout()
    figure.savefig(out)


if __name__ == "__main__":
    main()
