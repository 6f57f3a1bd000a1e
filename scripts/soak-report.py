#!/usr/bin/env python3
"""Judges a soak against the same churn without the plug-in and plots OBS's resident memory of
both. The run with the plug-in has made its own checks (ghm-obs-soak); here: OBS's "memory leaks"
count at exit no higher than without the plug-in, and OBS's resident memory after the warm-up
within 5 % of its value then, beyond what OBS does by itself under the same churn (the deviation
of the run without the plug-in is allowed on top; both are printed). Memory is not judged under
a sanitizer (GHM_SANITIZER_RUN set). Writes soak-report.json and, with matplotlib, soak-memory.png
in the run's folder.
Usage: soak-report.py RUN_DIR REFERENCE_DIR"""
import csv
import json
import os
import sys

run_dir, reference_dir = sys.argv[1:3]


def load(folder):
    with open(os.path.join(folder, "soak-summary.json")) as f:
        summary = json.load(f)
    with open(os.path.join(folder, "soak-memory.csv")) as f:
        rows = [(float(r["seconds"]), float(r["resident_mib"])) for r in csv.DictReader(f)]
    return summary, rows


def deviation(summary):
    at = summary["memoryAtWarmupKb"]
    if at <= 0:
        return None
    return max(summary["memoryHighKb"] - at, at - summary["memoryLowKb"]) / at


run, run_rows = load(run_dir)
reference, reference_rows = load(reference_dir)
failures = []
if run["memoryLeaks"] < 0 or reference["memoryLeaks"] < 0:
    failures.append("a leak count is missing")
elif run["memoryLeaks"] > reference["memoryLeaks"]:
    failures.append(f"OBS counted {run['memoryLeaks']} memory leaks at exit, {reference['memoryLeaks']} without the plug-in")
run_dev, reference_dev = deviation(run), deviation(reference)
judged = not os.environ.get("GHM_SANITIZER_RUN")
if run_dev is None or reference_dev is None:
    failures.append("no memory sample after the warm-up")
elif judged and run_dev > reference_dev + 0.05:
    failures.append(f"resident memory after the warm-up strayed {100 * run_dev:.1f} % from its value then, "
                    f"{100 * reference_dev:.1f} % without the plug-in")
report = {
    "seed": run["seed"], "seconds": run["seconds"], "warmupSeconds": run["warmupSeconds"],
    "memoryLeaks": run["memoryLeaks"], "memoryLeaksWithoutPlugin": reference["memoryLeaks"],
    "collectionSwitches": run["churn"].get("collection", 0),
    "collectionSwitchesWithoutPlugin": reference["churn"].get("collection", 0),
    "memoryAtWarmupMiB": run["memoryAtWarmupKb"] / 1024, "memoryHighMiB": run["memoryHighKb"] / 1024,
    "memoryDeviation": run_dev,
    "memoryAtWarmupWithoutPluginMiB": reference["memoryAtWarmupKb"] / 1024,
    "memoryHighWithoutPluginMiB": reference["memoryHighKb"] / 1024,
    "memoryDeviationWithoutPlugin": reference_dev,
    "memoryJudged": judged, "failures": failures, "passed": not failures,
}
with open(os.path.join(run_dir, "soak-report.json"), "w") as f:
    json.dump(report, f, indent=1)
print(json.dumps(report, indent=1))

try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    matplotlib = None
if matplotlib:
    fig, ax = plt.subplots(figsize=(8, 3.6), dpi=100)
    ax.plot([r[0] / 60 for r in run_rows], [r[1] for r in run_rows], color="#1f5fa8", linewidth=1.2, label="OBS with the plug-in")
    ax.plot([r[0] / 60 for r in reference_rows], [r[1] for r in reference_rows], color="#b0651a", linewidth=1.0,
            linestyle="--", label="OBS alone, the same churn")
    ax.axvline(run["warmupSeconds"] / 60, color="#2a9d3a", linestyle=":", linewidth=0.8, label="end of the warm-up")
    ax.set_xlabel("minutes")
    ax.set_ylabel("resident MiB")
    ax.set_ylim(bottom=0)
    ax.set_title(f"Soak of {run['seconds'] // 60} min, seed {int(run['seed'])}")
    ax.legend(loc="lower right", fontsize=8)
    ax.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(os.path.join(run_dir, "soak-memory.png"))
print("soak-report: " + ("passed" if not failures else "FAILED: " + "; ".join(failures)))
sys.exit(0 if not failures else 1)
