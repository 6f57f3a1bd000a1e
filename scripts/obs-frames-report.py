#!/usr/bin/env python3
"""Writes the OBS frames section of docs/performance.md from ghm-obs-frames' figures, between
the markers <!-- obs-frames --> and <!-- /obs-frames --> (appended when the file has none).
Usage: obs-frames-report.py FRAMES.json PERFORMANCE.md MACHINE COMMAND"""
import json
import re
import sys

frames_path, doc_path, machine, command = sys.argv[1:5]
# The highest 1-minute load average seen and the machine's cores: a run on a busy machine says so.
peak_load, cores = (float(sys.argv[5]), int(sys.argv[6])) if len(sys.argv) > 6 else (0.0, 1)
with open(frames_path) as f:
    rows = json.load(f)

cases = []
for row in rows:
    if row["case"] not in cases:
        cases.append(row["case"])


def total(case, key):
    return sum(r[key] for r in rows if r["case"] == case)


def mean(case, key):
    values = [r[key] for r in rows if r["case"] == case]
    return sum(values) / len(values)


def pct(part, whole):
    return f"{100 * part / whole:.2f} %" if whole else "-"


base, flood = cases[0], cases[-1]
lines = ["<!-- obs-frames -->", "## OBS Studio's frames with the plug-in", "",
         "Stock OBS Studio 29 on two cores (`taskset -c 0,1`, everything of the run on them: OBS, Xvfb, the",
         "add-on), rendering its 1920x1080 canvas in software (llvmpipe) at 30 fps and recording it with x264",
         "(ultrafast, 2,500 kb/s, a keyframe every 2 s; the stream to a local UDP target shares the encoder).",
         "The scene: the stand-in game capture and the add-on's window. Three cases, in turn, each round in",
         "the other order: no plug-in; the plug-in idle (linked to the add-on, the gate open, no message);",
         f"the plug-in under a board flood from the add-on ({cases[-1].split(', ')[-1]}). Figures from OBS's own counters",
         "over the same window in each case (the Stats dock's: `obs_get_lagged_frames` of `obs_get_total_frames`,",
         "`video_output_get_skipped_frames` of `video_output_get_total_frames`, and",
         "`obs_get_average_frame_time_ns`, OBS's average time to render a frame over the last second, sampled",
         "every second and averaged). No viewer is connected. Goal: the flooded run misses and skips no more",
         "frames than the run without the plug-in, and its average render time is within 5 %.",
         f"Reproduce: `{command}`. Machine: {machine}.", "",
         "| Case | Rounds | Window s | Rendered | Missed (rendering lag) | Output | Skipped (encoding lag) | Average render ms | Packets pushed (whole run) |",
         "|---|---|---|---|---|---|---|---|---|"]
for case in cases:
    n = sum(1 for r in rows if r["case"] == case)
    lines.append(f"| {case} | {n} | {total(case, 'seconds'):.0f} | {total(case, 'rendered'):.0f} | "
                 f"{total(case, 'lagged'):.0f} ({pct(total(case, 'lagged'), total(case, 'rendered'))}) | "
                 f"{total(case, 'output'):.0f} | {total(case, 'skipped'):.0f} ({pct(total(case, 'skipped'), total(case, 'output'))}) | "
                 f"{mean(case, 'averageRenderMs'):.2f} | {total(case, 'packets'):.0f} |")
lines += ["", "Each round:", "", "| Round | Case | Rendered | Missed | Output | Skipped | Average render ms |", "|---|---|---|---|---|---|---|"]
for r in rows:
    lines.append(f"| {r['round']} | {r['case']} | {r['rendered']:.0f} | {r['lagged']:.0f} | {r['output']:.0f} | {r['skipped']:.0f} | {r['averageRenderMs']:.2f} |")
missed_ok = total(flood, "lagged") <= total(base, "lagged")
skipped_ok = total(flood, "skipped") <= total(base, "skipped")
render_ratio = mean(flood, "averageRenderMs") / mean(base, "averageRenderMs")
verdict = "met" if missed_ok and skipped_ok and render_ratio <= 1.05 else "NOT met"
lines += ["", f"Flooded against no plug-in: missed {total(flood, 'lagged'):.0f} against {total(base, 'lagged'):.0f}, "
          f"skipped {total(flood, 'skipped'):.0f} against {total(base, 'skipped'):.0f}, average render time "
          f"{render_ratio:.3f}x. Goal: {verdict}."]
if peak_load > cores / 4:
    spreads = {c: max(r["averageRenderMs"] for r in rows if r["case"] == c) - min(r["averageRenderMs"] for r in rows if r["case"] == c)
               for c in cases}
    widest = max(spreads, key=spreads.get)
    lines += ["", f"The machine was not quiet (1-minute load average up to {peak_load:.0f} on {cores} cores, other work",
              "sharing it, also on the two cores of the run): the rounds of one case differ by up to",
              f"{spreads[widest]:.1f} ms of average render time ({widest}), so these figures cannot decide the goal;",
              "a run on a quiet machine has to."]
lines += ["<!-- /obs-frames -->"]
section = "\n".join(lines)

with open(doc_path) as f:
    doc = f.read()
pattern = re.compile(r"<!-- obs-frames -->.*?<!-- /obs-frames -->", re.S)
if pattern.search(doc):
    doc = pattern.sub(lambda _: section, doc)
else:
    doc = doc.rstrip("\n") + "\n\n" + section + "\n"
with open(doc_path, "w") as f:
    f.write(doc)
print(section)
