#!/usr/bin/env python3
"""Writes samples/stream-packets.json: stream packets with their decoded form, the test vectors
that both the C++ decoder's suite and the TypeScript decoder's tests read.

The packets are what bench/packetdump prints (a HearthstoneHandler over a real libobs scene fed
the recorded sample game, then the benchmarks' messages and a set of awkward ones), plus the
deck-code example of docs/protocol.md and hand-made broken packets. The decoded form is worked
out here, with Python's own JSON reader, not by either decoder under test.

    bash scripts/with-display.sh build/bench/packetdump samples/hearthstone-game.jsonl \\
        | grep -E '^[0-9a-f]+$' > dump.txt
    bash scripts/with-display.sh build/bench/packetdump | grep -E '^[0-9a-f]+$' > extra.txt
    python3 scripts/make-packet-vectors.py dump.txt extra.txt > samples/stream-packets.json
"""
import json
import struct
import sys

NAMES = {
    0x10: "family200Start", 0x11: "family200Board", 0x1F: "family200End",
    0x20: "family300Start", 0x21: "deckCode", 0x22: "family300Board",
    0x23: "powers", 0x24: "weapons", 0x25: "hand", 0x2F: "family300End",
    0x30: "gameCaptureClosed", 0x31: "addonCaptureRemoved",
}

# docs/protocol.md, 2.4: the deck code with the add-on's window at 1680,180 size 240x540.
DOC_DECK_CODE = (
    "1721e80000007b226465636b436f6465223a7b22667269656e646c794465636b223a2241414543416630454270"
    "4b7341764337417076544171434141362b52412b366541777957426577487677695978414b567a674b6130774c"
    "4c35774b4d2b414c57677750716d674f3172774f7874674d41222c2272656374223a7b2268223a302e352c2277"
    "223a302e3132352c2278223a302e3837352c2279223a302e31363636363636363636363636363636367d7d2c22"
    "73747265616d223a7b22686569676874223a313038302c2276657273696f6e223a223230323130393136222c22"
    "7769647468223a313932307d7d"
)


def decoded(packet):
    game_id, kind, length = struct.unpack_from("<BBI", packet, 0)
    payload = packet[6:]
    assert len(payload) == length, "packetdump wrote a packet whose length does not match"
    return {
        "gameId": game_id,
        "type": kind,
        "name": NAMES[kind],
        "length": length,
        "payload": json.loads(payload.decode("utf-8")) if payload else None,
    }


def header(kind, length):
    return struct.pack("<BBI", 23, kind, length)


def broken():
    body = b'{"stream":{"height":1080,"version":"20210916","width":1920}}'
    return [
        ("empty buffer", b"", {"kind": "short", "offset": 0}),
        ("five bytes: the header cut short", header(0x1F, 0)[:5], {"kind": "short", "offset": 5}),
        ("length says 10, two payload bytes follow", header(0x11, 10) + b"{}", {"kind": "length", "offset": 8}),
        ("length says 2, three payload bytes follow", header(0x11, 2) + b"{} ", {"kind": "length", "offset": 8}),
        ("length says 0 for a six-byte packet with one byte more", header(0x1F, 0) + b"\x00", {"kind": "length", "offset": 6}),
        ("type 0", header(0x00, 0), {"kind": "type", "offset": 1}),
        ("type 0x42 is not a Hearthstone packet", header(0x42, 2) + b"{}", {"kind": "type", "offset": 1}),
        ("game id 7", struct.pack("<BBI", 7, 0x11, 2) + b"{}", {"kind": "gameId", "offset": 0}),
        ("payload cut inside the JSON text", header(0x11, len(body) - 3) + body[:-3], {"kind": "json", "offset": 6}),
        ("payload is a JSON array", header(0x22, 5) + b"[1,2]", {"kind": "json", "offset": 6}),
        ("payload of an end packet is not empty", header(0x2F, 2) + b"{}", {"kind": "payload", "offset": 6}),
        ("payload bytes are not UTF-8", header(0x11, 4) + b'{"\xff"', {"kind": "json", "offset": 6}),
    ]


def main():
    sample_lines = [l.strip() for l in open(sys.argv[1]) if l.strip()]
    extra_lines = [l.strip() for l in open(sys.argv[2]) if l.strip()]
    # packetdump prints the sample's packets first, then as many for its own messages as it
    # prints without the sample (their bytes differ: the sample leaves a deck code behind).
    sample_count = len(sample_lines) - len(extra_lines)
    assert sample_count > 0
    vectors = []
    for i, line in enumerate(sample_lines):
        packet = bytes.fromhex(line)
        where = "sample game" if i < sample_count else "benchmark and awkward messages"
        number = i + 1 if i < sample_count else i + 1 - sample_count
        item = decoded(packet)
        vectors.append({"name": f"{where}, packet {number} ({item['name']})", "hex": line, "decoded": item})
    vectors.append({"name": "docs/protocol.md deck-code example", "hex": DOC_DECK_CODE,
                    "decoded": decoded(bytes.fromhex(DOC_DECK_CODE))})
    for name, packet, error in broken():
        vectors.append({"name": name, "hex": packet.hex(), "error": error})
    document = {
        "about": "Stream packets and their decoded form (see scripts/make-packet-vectors.py). "
                 "An error names its kind (short, length, type, gameId, json, payload) and the byte offset "
                 "where the packet stops being what was expected.",
        "vectors": vectors,
    }
    json.dump(document, sys.stdout, indent=1, ensure_ascii=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
