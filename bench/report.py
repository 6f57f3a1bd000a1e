#!/usr/bin/env python3
"""Turns the benchmarks' JSON results into docs/performance.md: every figure beside its floor."""
import json
import os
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


def main():
    directory, output, command, machine = sys.argv[1:5]
    lines = ["# Performance", "",
             "Every figure is measured beside its floor, the cheapest way of doing the same work, in the",
             "same run, and reported as a ratio to it: absolute times on a shared machine drift, ratios much",
             "less. Produced by `scripts/bench.sh`; the benchmarks are in `bench/`.", "",
             f"- Machine: {machine}", f"- Command: `{command}`", ""]

    frames = load(directory, "bench_framereader")
    lines += ["## Frame reassembly", "",
              "`FrameReader::feed` over 256 KiB of frames against `memcpy` of the same bytes in the same reads.",
              "Random cuts: read lengths uniform in 1 to 2x the frame size. Goal: within 3x of the copy.", "",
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
    lines += ["## Message processing", "",
              "Frame bytes into `HearthstoneHandler::parseData` (gate open, real libobs scene) until the stream",
              "packet leaves through `sglSendDataStream`, against parsing the same text with `QJsonDocument`",
              "and writing it back compact. Allocations: heap allocations of one message on the handler's",
              "thread. Goal: within 2x of the floor.", "",
              "| Message | Handler µs | Floor µs | Ratio | Handler allocs | Floor allocs | Extra allocs | Goal (time) |",
              "|---|---|---|---|---|---|---|---|"]
    names = {0: "202, 14 minions", 1: "306, 10 cards", 2: "303, 14 minions, deck code"}
    for kind, label in names.items():
        handler = median(messages, f"handlerMessage/message:{kind}") / 1000
        floor = median(messages, f"jsonFloor/message:{kind}") / 1000
        allocs = median(messages, f"handlerMessage/message:{kind}", "allocs")
        floor_allocs = median(messages, f"jsonFloor/message:{kind}", "allocs")
        ratio = handler / floor
        lines.append(f"| {label} | {fmt(handler)} | {fmt(floor)} | {fmt(ratio)}x | {fmt(allocs, 0)} | "
                     f"{fmt(floor_allocs, 0)} | {fmt(allocs - floor_allocs, 0)} | {verdict(ratio <= 2)} |")
    lines.append("")

    scene = load(directory, "bench_scenepass")
    lines += ["## Scene pass", "",
              "One `ObsSourceListener::runPass` over a real libobs scene (nine items in ten are captures),",
              "against enumerating the same items with the same libobs reads and nothing else.", "",
              "| Items | Pass µs | Floor µs | Ratio |", "|---|---|---|---|"]
    for items in (10, 100, 1000):
        run = median(scene, f"scenePass/items:{items}")
        floor = median(scene, f"enumerationFloor/items:{items}")
        lines.append(f"| {items} | {fmt(run)} | {fmt(floor)} | {fmt(run / floor)}x |")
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
    lines += ["## End to end over loopback", "",
              "An add-on thread writes 1,000 board messages (202, 14 minions) a second to a linked",
              "`HearthstoneHandler`; latency from the write to the packet at `sglSendDataStream`. Floor: the same",
              "frames at the same pace over a bare loopback connection, read by a blocking reader thread.",
              "CPU: the handler's thread (the reader's thread for the floor) per message. Goal: p99 under",
              "1 ms, nothing lost.", "",
              "| Path | Messages | Lost | Median µs | p99 µs | Max µs | CPU µs/message |", "|---|---|---|---|---|---|---|"]
    rows = {"Handler": "handlerEndToEnd/iterations:1/manual_time", "Bare loopback (floor)": "bareLoopback/iterations:1/manual_time"}
    for label, name in rows.items():
        get = lambda key: median(e2e, name, key)
        lines.append(f"| {label} | {fmt(get('messages'), 0)} | {fmt(get('lost'), 0)} | {fmt(get('medianUs'))} | "
                     f"{fmt(get('p99Us'))} | {fmt(get('maxUs'))} | {fmt(get('cpuUsPerMsg'))} |")
    p99 = median(e2e, rows["Handler"], "p99Us")
    floor_p99 = median(e2e, rows["Bare loopback (floor)"], "p99Us")
    lost = median(e2e, rows["Handler"], "lost")
    lines += ["", f"p99 ratio to the floor: {fmt(p99 / floor_p99)}x; goal p99 < 1 ms and nothing lost: "
              f"{verdict(p99 < 1000 and lost == 0)}.", ""]

    memory = load(directory, "bench_memory")
    name = "residentMemory/iterations:1/manual_time"
    get = lambda key: median(memory, name, key)
    lines += ["## Memory", "",
              "Resident memory of the process while a game's mix of messages goes through a handler with its",
              "gate open. Floor: the resident memory after the first 10,000 messages. Goal: flat.", "",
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
              "under 50 ms each.", "",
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

    with open(output, "w") as handle:
        handle.write("\n".join(lines))


if __name__ == "__main__":
    main()
