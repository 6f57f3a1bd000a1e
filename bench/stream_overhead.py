#!/usr/bin/env python3
"""The bytes the stream packets add to a live stream: reads the HLS segments that
scripts/live-stream.sh --out kept (DIR/hls/game-N.ts) with ffprobe, finds the project's SEI NAL
units in every frame (UUID 899e0a92-c436-4242-8e2e-1e53d58b599c) and prints, for the busiest
second of presentation time, the SEI bytes (with their start codes) beside the video's own bytes
in that second and the stream's average video bitrate.

    python3 bench/stream_overhead.py DIR/hls
"""
import glob
import json
import os
import re
import subprocess
import sys
from collections import defaultdict

UUID = bytes.fromhex("899e0a92c43642428e2e1e53d58b599c")


def frames(segment):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_packets", "-show_data",
                          "-of", "json", segment], check=True, capture_output=True).stdout
    for packet in json.loads(out)["packets"]:
        data = bytearray()
        for line in packet.get("data", "").splitlines():
            if ":" not in line:
                continue
            hexpart = line.split(":", 1)[1][1:40].split("  ")[0]
            data += bytes.fromhex(hexpart.replace(" ", ""))
        yield int(packet["pts"]), bytes(data)


def sei_bytes(data):
    """Bytes of this frame's SEI NAL units that hold the project's UUID, start codes included."""
    total = 0
    starts = [m.start() for m in re.finditer(b"\x00\x00\x01", data)]
    for i, start in enumerate(starts):
        end = starts[i + 1] if i + 1 < len(starts) else len(data)
        nal = data[start + 3:end].rstrip(b"\x00")
        if nal and nal[0] & 0x1F == 6 and UUID in nal:
            total += len(nal) + 4
    return total


def main():
    folder = sys.argv[1]
    segments = sorted(glob.glob(os.path.join(folder, "*.ts")), key=lambda p: int(re.findall(r"(\d+)\.ts$", p)[0]))
    per_second_sei = defaultdict(int)
    per_second_video = defaultdict(int)
    first = None
    for segment in segments:
        for pts, data in frames(segment):
            first = pts if first is None else min(first, pts)
            second = (pts - first) // 90000
            per_second_sei[second] += sei_bytes(data)
            per_second_video[second] += len(data)
    if not per_second_video:
        sys.exit("no frames in %s" % folder)
    busiest = max(per_second_sei, key=lambda s: per_second_sei[s])
    seconds = len(per_second_video)
    video = sum(per_second_video.values())
    print("%d s of video, %d segments: %.0f kbit/s of video on average; SEI %.2f kbit/s on average" % (
        seconds, len(segments), video * 8 / seconds / 1000, sum(per_second_sei.values()) * 8 / seconds / 1000))
    print("busiest second (%d): %d SEI bytes (%.2f kbit/s), %.2f %% of that second's %d video bytes, %.2f %% of the average bitrate" % (
        busiest, per_second_sei[busiest], per_second_sei[busiest] * 8 / 1000, 100.0 * per_second_sei[busiest] / per_second_video[busiest],
        per_second_video[busiest], 100.0 * per_second_sei[busiest] * seconds / video))


if __name__ == "__main__":
    main()
