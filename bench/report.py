#!/usr/bin/env python3
"""Turns the benchmarks' JSON results into docs/performance.md: every figure beside its floor."""
import json
import os
import re
import statistics
import sys


def load(directory, name):
    path = os.path.join(directory, name + ".json")
    if not os.path.exists(path):
        return {}
    with open(path) as handle:
        data = json.load(handle)
    runs = {}
    for bench in data.get("benchmarks", []):
        if bench.get("run_type") == "aggregate" or bench.get("error_occurred"):
            continue
        runs.setdefault(bench["run_name"], []).append(bench)
    return runs


def context(directory, name):
    path = os.path.join(directory, name + ".json")
    if not os.path.exists(path):
        return {}
    with open(path) as handle:
        return json.load(handle).get("context", {})


def median(runs, name, key="real_time"):
    values = [run[key] for run in runs.get(name, []) if key in run]
    return statistics.median(values) if values else float("nan")


def fmt(value, digits=2):
    if value != value:
        return "n/a"
    if abs(value) >= 100:
        return f"{value:,.0f}"
    return f"{value:.{digits}f}"


def verdict(ok):
    return "met" if ok else "**not met**"


MESSAGE_KINDS = {0: "202, 14 minions", 1: "306, 10 cards", 2: "303, 14 minions, deck code"}
E2E_ROWS = {"Handler": "handlerEndToEnd/iterations:1/manual_time",
            "Bare loopback (floor)": "bareLoopback/iterations:1/manual_time",
            "Qt JSON reader (for scale)": "qtJsonLoopback/iterations:1/manual_time",
            "Qt event loop, frames only (for scale)": "eventLoopReader/iterations:1/manual_time"}
FLOOD = "floodLag/iterations:1/manual_time"


def message_row(messages, kind):
    get = lambda name, key="real_time": median(messages, f"{name}/message:{kind}", key)
    row = {"shipped": get("shippedPath") / 1000, "qt": get("qtPath") / 1000, "rj": get("rapidJsonFloor") / 1000,
           "memcpy": get("memcpyFloor") / 1000, "allocs": get("shippedPath", "allocs"),
           "qt_allocs": get("qtPath", "allocs"), "rj_allocs": get("rapidJsonFloor", "allocs"),
           "rj_out": get("rapidJsonPayloadOut") / 1000}
    row["qt_ratio"] = row["shipped"] / row["qt"]
    row["rj_ratio"] = row["shipped"] / row["rj"]
    row["rj_out_ratio"] = row["shipped"] / row["rj_out"]
    return row


def goal_figures(directory):
    """The goals' figures of one run: {row label: (text, met)}, and the load of each benchmark."""
    messages = load(directory, "bench_messages")
    e2e = load(directory, "bench_endtoend")
    flood = load(directory, "bench_flood")
    loads = {name: context(directory, name).get("load_avg", [float("nan")])[0]
             for name in ("bench_messages", "bench_endtoend", "bench_flood")}
    figures = {}
    for kind, label in MESSAGE_KINDS.items():
        row = message_row(messages, kind)
        figures[f"{label}: shipped / Qt path"] = (f"{fmt(row['qt_ratio'])}x ({fmt(row['shipped'])} / {fmt(row['qt'])} µs)",
                                                  row["qt_ratio"] <= 0.30, loads["bench_messages"])
        figures[f"{label}: shipped / RapidJSON parse + write"] = (
            f"{fmt(row['rj_ratio'])}x ({fmt(row['shipped'])} / {fmt(row['rj'])} µs; memcpy {fmt(row['memcpy'], 3)} µs)",
            row["rj_ratio"] <= 1.3, loads["bench_messages"])
    cpu = median(e2e, E2E_ROWS["Handler"], "cpuUsPerMsg")
    cpu_floor = median(e2e, E2E_ROWS["Bare loopback (floor)"], "cpuUsPerMsg")
    figures["Module-thread CPU per board message / bare reader"] = (
        f"{fmt(cpu / cpu_floor)}x ({fmt(cpu)} / {fmt(cpu_floor)} µs)", cpu / cpu_floor <= 2.5, loads["bench_endtoend"])
    p99 = median(e2e, E2E_ROWS["Handler"], "p99Us")
    floor_p99 = median(e2e, E2E_ROWS["Bare loopback (floor)"], "p99Us")
    lost = median(e2e, E2E_ROWS["Handler"], "lost")
    figures["End to end at 1,000 msgs/s: p99 / bare reader"] = (
        f"{fmt(p99 / floor_p99)}x ({fmt(p99)} / {fmt(floor_p99)} µs), {fmt(lost, 0)} lost",
        p99 / floor_p99 <= 1.5 and lost == 0, loads["bench_endtoend"])
    get = lambda key: median(flood, FLOOD, key)
    figures["Event-loop lag, 10,000 msgs/s flood"] = (
        f"p99 {fmt(get('lagP99Ms'))} ms, max {fmt(get('lagMaxMs'))} ms, {fmt(get('lost'), 0)} lost",
        get("lagP99Ms") <= 4 and get("lagMaxMs") <= 16 and get("lost") == 0, loads["bench_flood"])
    allocs = median(messages, "shippedPath/message:0", "allocs")
    figures["Allocations per board message (202)"] = (fmt(allocs, 0), allocs <= 20, loads["bench_messages"])
    return figures


GOALS = {"shipped / Qt path": "≤ 0.30x", "shipped / RapidJSON parse + write": "≤ 1.3x",
         "Module-thread CPU": "≤ 2.5x", "End to end": "p99 ≤ 1.5x, 0 lost",
         "Event-loop lag": "p99 ≤ 4 ms, max ≤ 16 ms, 0 lost", "Allocations": "≤ 20"}


def goals_section(directory, pinned, cores):
    all_cores = goal_figures(directory)
    two = goal_figures(pinned) if pinned else {}
    lines = ["## The message path's goals", "",
             "The figures of the sections below that carry a goal, from this run on all the machine's cores",
             "and, where the run was made, from the same benchmarks pinned to two cores (`taskset -c 0,1`),",
             "as on a streamer's machine whose encoder takes the rest. Load: the machine's 1-minute load",
             "average as that benchmark started.", "",
             f"| Measurement | Goal | {cores} cores | Load | Goal met | 2 cores | Load | Goal met |",
             "|---|---|---|---|---|---|---|---|"]
    for label, (text, ok, load_avg) in all_cores.items():
        goal = next(g for key, g in GOALS.items() if key in label)
        if label in two:
            text2, ok2, load2 = two[label]
            pinned_cells = f"{text2} | {fmt(load2)} | {verdict(ok2)}"
        else:
            pinned_cells = "not run | | "
        lines.append(f"| {label} | {goal} | {text} | {fmt(load_avg)} | {verdict(ok)} | {pinned_cells} |")
    lines.append("")
    return lines


def main():
    directory, output, command, machine = sys.argv[1:5]
    # The goals' benchmarks again, pinned to two cores (taskset -c 0,1), when that run was made.
    pinned = sys.argv[5] if len(sys.argv) > 5 and os.path.isdir(sys.argv[5]) else None
    names_all = ["bench_framereader", "bench_messages", "bench_scenepass", "bench_endtoend", "bench_flood",
                 "bench_idle", "bench_memory", "bench_shutdown"]
    loads = {name: context(directory, name).get("load_avg", [float("nan")])[0] for name in names_all}
    cores = context(directory, "bench_flood").get("num_cpus") or os.cpu_count()
    highest = max((v for v in loads.values() if v == v), default=float("nan"))
    lines = ["# Performance", "",
             "Every figure is measured beside its floor, the cheapest way of doing the same work, in the",
             "same run, and reported as a ratio to it: absolute times on a shared machine drift, ratios much",
             "less. Each figure is the median of the benchmark's repetitions (one repetition for the long",
             "runs over loopback). Produced by `scripts/bench.sh`; the benchmarks are in `bench/`.", "",
             f"- Machine: {machine}", f"- Command: `{command}`",
             "- One benchmark alone: `bash scripts/with-display.sh build-bench/bench/<name>` after a run of",
             "  the command above (which builds them); `GHM_BENCH_SHORT=1` makes the long runs short.",
             "- Load average (1 minute) as each benchmark started: "
             + ", ".join(f"{name} {fmt(load)}" for name, load in loads.items()) + ".", ""]
    lowest = min((v for v in loads.values() if v == v), default=float("nan"))
    if highest == highest and cores and highest >= 0.5 * cores:
        lines += [f"**The machine was loaded during this run**: load averages up to {fmt(highest)} on {cores}",
                  "cores, from other work sharing it. The ratios hold up better than the absolute times, but",
                  "latencies and lags include the time this process waited for a core.", ""]
    elif highest == highest and cores and highest >= 0.25 * cores:
        lines += [f"The machine was not quiet: other work shared it, with load averages from {fmt(lowest)} to",
                  f"{fmt(highest)} on {cores} cores while the benchmarks ran. Latencies and lags include the",
                  "time this process waited for a core.", ""]
    elif highest == highest:
        lines += [f"The machine was quiet: load averages from {fmt(lowest)} to {fmt(highest)} on {cores} cores",
                  "while the benchmarks ran, their own threads and the build before them included.", ""]

    lines += goals_section(directory, pinned, cores)

    frames = load(directory, "bench_framereader")
    lines += ["## Frame reassembly", "",
              "`FrameReader::feed` over 256 KiB of frames against `memcpy` of the same bytes in the same reads.",
              "Random cuts: read lengths uniform in 1 to 2x the frame size. Goal: within 3x of the copy.",
              "Reproduce: `bench_framereader`.", "",
              "| Frame | Reads | FrameReader GB/s | memcpy GB/s | Ratio | Goal |", "|---|---|---|---|---|---|"]
    for size in (200, 2048, 30720):
        for cuts in (0, 1):
            suffix = f"/frame:{size}/randomCuts:{cuts}"
            reader = median(frames, "frameReader" + suffix)
            floor = median(frames, "memcpyFloor" + suffix)
            rate = lambda t: 256 * 1024 / t if t == t else float("nan")  # bytes per ns = GB/s
            ratio = reader / floor
            lines.append(f"| {size} B | {'random cuts' if cuts else 'whole frames'} | {fmt(rate(reader))} | "
                         f"{fmt(rate(floor))} | {fmt(ratio)}x | {verdict(ratio <= 3)} |")
    lines.append("")

    messages = load(directory, "bench_messages")
    msg_load = loads["bench_messages"]
    lines += ["## Message processing in isolation", "",
              "Frame bytes into `HearthstoneHandler::parseData` (gate open, real libobs scene) until the stream",
              "packet leaves through `sglSendDataStream`, with the shipped message path (RapidJSON values in a",
              "reused pool, Qt's bytes) and with the Qt path it replaced (`tests/support/QtMessagePath`, the",
              "differential oracle), against RapidJSON's own parse and compact write of the same text (its",
              "document in a reused pool) and a `memcpy` of the text. Allocations: heap allocations of one",
              "message on the handler's thread, counted once. Goals: at most 0.30x the Qt path and 1.3x",
              f"RapidJSON's parse and write; at most 20 allocations. Load average {fmt(msg_load)} as it started.",
              "For scale, no goal: RapidJSON's parse of the message and write of the payload the shipped",
              "path sends for it (\"payload out\": about twice as long, each card's four fractions where the",
              "message has pixels), with no conversion between, no key order and RapidJSON's own number",
              "layout, the least a path on RapidJSON does. Reproduce: `bench_messages`.", "",
              "| Message | Shipped µs | Qt path µs | Ratio | RapidJSON µs | Ratio | memcpy µs | Shipped allocs | Qt path allocs | RapidJSON allocs | Goals | RapidJSON, payload out µs | Ratio |",
              "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for kind, label in MESSAGE_KINDS.items():
        row = message_row(messages, kind)
        ok = row["qt_ratio"] <= 0.30 and row["rj_ratio"] <= 1.3 and row["allocs"] <= 20
        lines.append(f"| {label} | {fmt(row['shipped'])} | {fmt(row['qt'])} | {fmt(row['qt_ratio'])}x | "
                     f"{fmt(row['rj'])} | {fmt(row['rj_ratio'])}x | {fmt(row['memcpy'], 3)} | {fmt(row['allocs'], 0)} | "
                     f"{fmt(row['qt_allocs'], 0)} | {fmt(row['rj_allocs'], 0)} | {verdict(ok)} | "
                     f"{fmt(row['rj_out'])} | {fmt(row['rj_out_ratio'])}x |")
    lines.append("")

    scene = load(directory, "bench_scenepass")
    lines += ["## Scene pass", "",
              "One `ObsSourceListener::runPass` over a real libobs scene (nine items in ten are captures),",
              "against enumerating the same items with the same libobs reads and nothing else. The module",
              "thread's share: the current scene and its sources' settings, read there for the listener",
              "(`SceneSettings::read`, part of the pass figure).",
              "Reproduce: `bench_scenepass`.", "",
              "| Items | Pass µs | Floor µs | Ratio | Module thread µs |", "|---|---|---|---|---|"]
    for items in (10, 100, 1000):
        run = median(scene, f"scenePass/items:{items}")
        floor = median(scene, f"enumerationFloor/items:{items}")
        read = median(scene, f"settingsRead/items:{items}")
        lines.append(f"| {items} | {fmt(run)} | {fmt(floor)} | {fmt(run / floor)}x | {fmt(read)} |")
    lines += ["",
              "`getSourceRect` timed call by call from one thread while passes run back to back on another;",
              "the longest waits bound the longest time a pass holds the listener's mutex. Floor: the same",
              "call with no pass running. Goal: the longest hold is one item's merge, independent of the",
              "item count (the 99.9th percentile should not grow with the items; the maximum includes",
              "the scheduler's preemptions of the pass thread and the futex wake-up).", "",
              "| Items | Median ns | p99 ns | p99.9 ns | Max ns | Idle median ns | Idle p99 ns | Idle max ns | p99 ratio |",
              "|---|---|---|---|---|---|---|---|---|"]
    for items in (10, 100, 1000):
        name = f"lockHold/items:{items}/iterations:1/manual_time"
        get = lambda key: median(scene, name, key)
        lines.append(f"| {items} | {fmt(get('busyMedianNs'), 0)} | {fmt(get('busyP99Ns'), 0)} | "
                     f"{fmt(get('busyP999Ns'), 0)} | {fmt(get('busyMaxNs'), 0)} | {fmt(get('idleMedianNs'), 0)} | "
                     f"{fmt(get('idleP99Ns'), 0)} | {fmt(get('idleMaxNs'), 0)} | "
                     f"{fmt(get('busyP99Ns') / get('idleP99Ns'))}x |")
    lines.append("")

    e2e = load(directory, "bench_endtoend")
    e2e_load = loads["bench_endtoend"]
    rows = E2E_ROWS
    cpu = median(e2e, rows["Handler"], "cpuUsPerMsg")
    cpu_floor = median(e2e, rows["Bare loopback (floor)"], "cpuUsPerMsg")
    cpu_qt = median(e2e, rows["Qt JSON reader (for scale)"], "cpuUsPerMsg")
    cpu_loop = median(e2e, rows["Qt event loop, frames only (for scale)"], "cpuUsPerMsg")
    lines += ["## Module-thread CPU per board message", "",
              "The CPU time of the handler's thread (the host's thread) per board message (202, 14 minions)",
              "while an add-on writes 1,000 of them a second over loopback, everything included: the event",
              "loop's wake-up, the socket, parsing, card conversion, writing the payload and the packet.",
              "Floor: a reader thread that takes the same frames at the same pace from a bare loopback",
              "connection, measured the same way. For scale: the same reader that also parses and writes",
              "each message back compact with `QJsonDocument`, and a `QTcpSocket` on the handler's kind of",
              "thread (a Qt event loop) that only takes the frames off the link. Goal: within 2.5x of the floor.",
              f"Load average {fmt(e2e_load)} as it started. Reproduce: `bench_endtoend`.", "",
              "| Path | CPU µs/message | Ratio | Goal |", "|---|---|---|---|",
              f"| Handler | {fmt(cpu)} | {fmt(cpu / cpu_floor)}x | {verdict(cpu / cpu_floor <= 2.5)} |",
              f"| Bare loopback reader (floor) | {fmt(cpu_floor)} | 1.00x | |",
              f"| Qt JSON reader (for scale) | {fmt(cpu_qt)} | {fmt(cpu_qt / cpu_floor)}x | |",
              f"| Qt event loop, frames only (for scale) | {fmt(cpu_loop)} | {fmt(cpu_loop / cpu_floor)}x | |", ""]

    lines += ["## End to end over loopback", "",
              "The same run: latency from the add-on's write to the packet at `sglSendDataStream`. Floor: the",
              "same frames at the same pace over a bare loopback connection, read by a blocking reader",
              "thread. Goal: p99 within 1.5x of the floor's, nothing lost. Beside them, for scale, the",
              "blocking reader that also parses each message and writes it back compact with",
              "`QJsonDocument`, and the Qt event loop that only takes the frames off the link (what any",
              "module on the host's thread pays before its first instruction).",
              f"Load average {fmt(e2e_load)} as it started. Reproduce: `bench_endtoend`.", "",
              "| Path | Messages | Lost | Median µs | p99 µs | Max µs |", "|---|---|---|---|---|---|"]
    for label in rows:
        get = lambda key: median(e2e, rows[label], key)
        lines.append(f"| {label} | {fmt(get('messages'), 0)} | {fmt(get('lost'), 0)} | {fmt(get('medianUs'))} | "
                     f"{fmt(get('p99Us'))} | {fmt(get('maxUs'))} |")
    p99 = median(e2e, rows["Handler"], "p99Us")
    floor_p99 = median(e2e, rows["Bare loopback (floor)"], "p99Us")
    lost = median(e2e, rows["Handler"], "lost")
    qt_p99 = median(e2e, rows["Qt JSON reader (for scale)"], "p99Us")
    loop_p99 = median(e2e, rows["Qt event loop, frames only (for scale)"], "p99Us")
    lines += ["", f"p99 ratio to the floor: {fmt(p99 / floor_p99)}x; goal within 1.5x and nothing lost: "
              f"{verdict(p99 / floor_p99 <= 1.5 and lost == 0)}. Qt's parse and write alone, without an event",
              f"loop, card conversion or packet: p99 {fmt(qt_p99 / floor_p99)}x the floor; the Qt event loop",
              f"taking the frames alone: p99 {fmt(loop_p99 / floor_p99)}x the floor.", ""]

    flood = load(directory, "bench_flood")
    before_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "before")
    before = load(before_dir, "bench_flood")
    before_load = context(before_dir, "bench_flood").get("load_avg", [float("nan")])[0]
    flood_rows = [("No traffic (floor)", flood, "idleLagFloor/iterations:1/manual_time"),
                  ("Flood", flood, "floodLag/iterations:1/manual_time"),
                  ("Flood, before: the read path drained the whole backlog in one call", before,
                   "floodLag/iterations:1/manual_time")]
    lines += ["## Event-loop lag under flood", "",
              "A 1 ms precise `QTimer` on the handler's thread (the host's thread, which paints its window)",
              "notes how much later than 1 ms after the previous tick each tick comes, while an add-on on a",
              "thread of its own writes 10,000 board messages (202, 14 minions) a second for 10 s to a",
              "linked handler; its writes block when the link's buffers are full. Floor: the same timer with",
              "no traffic. Goal: p99 lag ≤ 4 ms, max ≤ 16 ms (one 60 Hz frame), nothing lost or out of",
              "order, resident memory bounded (growth during the flood under 2 MiB). The last row is the",
              "read path as it was before it worked in bounded turns (`bench/before/`, same benchmark, same",
              f"machine, measured before the change at a load average of {fmt(before_load)}). Writing took:",
              "how long the add-on needed to write its messages; beyond 10 s, TCP held it back because the",
              "handler's thread took the messages slower than they came. "
              f"Load average {fmt(loads['bench_flood'])} as it started. Reproduce: `bench_flood`.", "",
              "| Run | Ticks | Median ms | p99 ms | Max ms | Lost | Out of order | Writing took s | RSS growth KiB | CPU µs/message |",
              "|---|---|---|---|---|---|---|---|---|---|"]
    for label, runs, name in flood_rows:
        get = lambda key: median(runs, name, key)
        flooded = "flood" in name.lower()
        lines.append(f"| {label} | {fmt(get('ticks'), 0)} | {fmt(get('lagMedianMs'))} | {fmt(get('lagP99Ms'))} | "
                     f"{fmt(get('lagMaxMs'))} | {fmt(get('lost'), 0) if flooded else ''} | "
                     f"{fmt(get('outOfOrder'), 0) if flooded else ''} | {fmt(get('writeSeconds')) if flooded else ''} | "
                     f"{fmt(get('rssGrowthKiB'), 0)} | {fmt(get('cpuUsPerMsg')) if flooded else ''} |")
    name = "floodLag/iterations:1/manual_time"
    get = lambda key: median(flood, name, key)
    floor_p99 = median(flood, "idleLagFloor/iterations:1/manual_time", "lagP99Ms")
    ok = (get("lagP99Ms") <= 4 and get("lagMaxMs") <= 16 and get("lost") == 0 and get("outOfOrder") == 0
          and get("rssGrowthKiB") <= 2048)
    lines += ["", f"p99 lag {fmt(get('lagP99Ms'))} ms, {fmt(get('lagP99Ms') / floor_p99)}x the floor's; max "
              f"{fmt(get('lagMaxMs'))} ms; goal: {verdict(ok)}.", "",
              "![Event-loop lag over time during the flood, before and after](flood-lag.png)", "",
              "The plot (`bench/plot_flood.py`, from the benchmark's timeline JSON) shows the largest lag of",
              "every 10 ms; the before run comes from `bench/before/flood-timeline.json`.", ""]

    idle = load(directory, "bench_idle")
    module_idle = median(idle, "linkedModuleIdle/iterations:1/manual_time", "cpuUsPerSecond")
    floor_idle = median(idle, "idleThreadFloor/iterations:1/manual_time", "cpuUsPerSecond")
    threads = median(idle, "linkedModuleIdle/iterations:1/manual_time", "threads")
    lines += ["## Idle cost", "",
              "CPU time per second of all the module's threads (its own thread, the discovery thread, the",
              "handler's scene listener and what Qt starts for them), over 10 s, while the module found",
              "by discovery is linked to an add-on with its gate open (living, game captured) and no message",
              "flows, over a scene of 50 items. Floor: the main thread's idle event loop beside a Qt worker",
              "thread whose loop wakes once a second for nothing. Goal: at most 1 ms per second.",
              "Reproduce: `bench_idle`.", "",
              "| What | Threads | CPU µs per second | Ratio | Goal |", "|---|---|---|---|---|",
              f"| Linked module, gate open, 50 items | {fmt(threads, 0)} | {fmt(module_idle)} | "
              f"{fmt(module_idle / floor_idle)}x | {verdict(module_idle <= 1000)} |",
              f"| Idle worker thread (floor) | 2 | {fmt(floor_idle)} | 1.00x | |", ""]

    memory = load(directory, "bench_memory")
    name = "residentMemory/iterations:1/manual_time"
    get = lambda key: median(memory, name, key)
    lines += ["## Memory", "",
              "Resident memory of the process while a game's mix of messages goes through a handler with its",
              "gate open. Floor: the resident memory after the first 10,000 messages. Goal: flat.",
              "Reproduce: `bench_memory`.", "",
              "| Messages | Resident KiB | Ratio to 10,000 |", "|---|---|---|",
              f"| 0 | {fmt(get('rssBeforeKiB'), 0)} | {fmt(get('rssBeforeKiB') / get('rss10kKiB'), 3)} |",
              f"| 10,000 | {fmt(get('rss10kKiB'), 0)} | 1.000 |",
              f"| {fmt(get('messages'), 0)} | {fmt(get('rssAllKiB'), 0)} | {fmt(get('rssAllKiB') / get('rss10kKiB'), 3)} |",
              "", f"Growth after the first 10,000: {fmt(get('growthKiB'), 0)} KiB; goal: {verdict(get('growthKiB') <= 64)}.", ""]

    shutdown = load(directory, "bench_shutdown")
    lines += ["## Shutdown", "",
              "Destroying a handler linked to an add-on peer while its listener polls, and unloading the",
              "module (deleting it, as `LiveModuleUnload` does) with such a handler found by discovery and its",
              "discovery thread running. Floor: stopping and destroying one idle Qt worker thread. Goal:",
              "under 50 ms each. Reproduce: `bench_shutdown`.", "",
              "| What | Median ms | Max ms | Ratio (max) to floor | Goal |", "|---|---|---|---|---|"]
    floor_max = median(shutdown, "idleThreadFloor/iterations:1/manual_time", "maxMs")
    for label, bench in (("Destroy linked handler", "destroyLinkedHandler"), ("Unload module", "unloadModule"),
                         ("Idle thread (floor)", "idleThreadFloor")):
        get = lambda key: median(shutdown, bench + "/iterations:1/manual_time", key)
        lines.append(f"| {label} | {fmt(get('medianMs'), 3)} | {fmt(get('maxMs'), 3)} | "
                     f"{fmt(get('maxMs') / floor_max)}x | {verdict(get('maxMs') < 50)} |")
    lines.append("")

    notes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "performance-notes.md")
    if os.path.exists(notes):
        with open(notes) as handle:
            lines += [handle.read().rstrip(), ""]

    # The OBS Studio frames section is written by scripts/obs-frames.sh: kept as it stands.
    if os.path.exists(output):
        with open(output) as handle:
            kept = re.search(r"<!-- obs-frames -->.*?<!-- /obs-frames -->", handle.read(), re.S)
        if kept:
            lines += [kept.group(0), ""]
    # So is the section on the stream packets in the video (measured by hand, see there).
    if os.path.exists(output):
        with open(output) as handle:
            kept = re.search(r"<!-- stream-sei -->.*?<!-- /stream-sei -->", handle.read(), re.S)
        if kept:
            lines += [kept.group(0), ""]

    with open(output, "w") as handle:
        handle.write("\n".join(lines))


if __name__ == "__main__":
    main()
