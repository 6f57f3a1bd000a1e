#!/usr/bin/env python3
"""The example add-on (tools/example/addon.py) against the simulated host, and the host's command
input as an add-on team uses it: streaming stopped and started mid-link, the game capture hidden
and shown, the game window resized. Expected places come from tools/README.md's layout table
(layout "centre": the game capture at 240,135 scaled 0.75 on a 1920x1080 canvas).

Usage: tst_addon_example.py SIM_HOST EXAMPLE_ADDON (under an X display, as the suites run)."""
import json, os, queue, socket, struct, subprocess, sys, threading, time

HOST, EXAMPLE = sys.argv[1], sys.argv[2]
failures, passed = [], []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    (passed if condition else failures).append(what)


def lines_of(stream, into):
    for line in iter(stream.readline, ""):
        into.put(line.rstrip("\n"))


def host_environment():
    """The host's environment. Under AddressSanitizer the host's game picture renders through
    Mesa's llvmpipe, whose JIT registers its code's unwind tables as it draws; with the exact
    unwinder the suites ask for (fast_unwind_on_malloc=0) every allocation there walks them, and
    the host took over 100 s to its first frame, past every wait here. The host takes stacks from
    frame pointers instead, as OBS does in the OBS Studio suite: our code is built with them, so a
    report from the module or the host keeps its stack, and still ends the host at once."""
    environment = dict(os.environ)
    options = environment.get("ASAN_OPTIONS", "")
    if os.environ.get("GHM_SANITIZER_RUN") == "address" and "fast_unwind_on_malloc=0" in options:
        environment["ASAN_OPTIONS"] = options.replace("fast_unwind_on_malloc=0", "fast_unwind_on_malloc=1")
    return environment


class Host:
    def __init__(self, name, *extra):
        self.process = subprocess.Popen([HOST, "--announcement-name", name, "--duration", "60", *extra],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=host_environment())
        self.packets, self.said = queue.Queue(), queue.Queue()
        threading.Thread(target=lines_of, args=(self.process.stdout, self.packets), daemon=True).start()
        threading.Thread(target=lines_of, args=(self.process.stderr, self.said), daemon=True).start()

    def packet(self, wanted, seconds=20):
        """The next packet of type `wanted` (e.g. "0x11"), skipping others; None at the deadline."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                line = self.packets.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line.startswith("{") and json.loads(line)["type"] == wanted:
                return json.loads(line)
        return None

    def types_for(self, seconds):
        """The types of every packet within `seconds`."""
        seen, deadline = [], time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                line = self.packets.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line.startswith("{"):
                seen.append(json.loads(line)["type"])
        return seen

    def line(self, start, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                line = self.said.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line.startswith(start):
                return line
        return None

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        return self.line('ghm-sim-host: command "%s"' % text)

    def end(self):
        if self.process.poll() is None:
            try:
                self.command("quit")
            except BrokenPipeError:
                pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def near(rect, expected):
    return all(abs(rect[key] - value) < 1e-6 for key, value in expected.items())


# A card at 800,500 size 120x160 in a 1920x1080 client shown at 240,135 scaled 0.75.
BOARD_RECT = {"x": (240 + 800 * 0.75) / 1920, "y": (135 + 500 * 0.75) / 1080, "w": 120 * 0.75 / 1920, "h": 160 * 0.75 / 1080}


def example_against_the_host():
    name = "Zorva_hsoa-zorva.example-%d" % os.getpid()
    addon = subprocess.Popen([sys.executable, EXAMPLE, name])
    host = Host(name, "--commands")
    try:
        check(host.packet("0x10") is not None, "the example's game start arrives as 0x10")
        board = host.packet("0x11")
        check(board is not None and near(board["payload"]["friendlyMinion"][0]["rect"], BOARD_RECT)
              and board["payload"]["friendlyMinion"][0]["id"] == "1", "its board arrives as 0x11, the card at its canvas place")
        check(host.packet("0x1f") is not None, "its game end arrives as 0x1F")
        check(addon.wait(timeout=20) == 0, "the example ends by itself")
        # The link's end: 0x30 from the gate closing, 0x30 and 0x31 from the handler going.
        check(host.types_for(4) == ["0x30", "0x30", "0x31"], "the link's end gives 0x30, 0x30, 0x31")
    finally:
        host.end()
        if addon.poll() is None:
            addon.kill()


class Peer:
    """An add-on as the protocol document describes it, recording the allow messages it gets."""

    def __init__(self, name):
        self.path = "/dev/shm/" + name
        self.server = socket.create_server(("127.0.0.1", 0))
        block = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(block, json.dumps({"Port": self.server.getsockname()[1]}).encode() + b"\0")
        os.close(block)
        self.allows, self.link = queue.Queue(), None
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        self.link = self.server.accept()[0]
        heard = b""
        while True:
            chunk = self.link.recv(4096)
            if not chunk:
                return
            heard += chunk
            while len(heard) >= 4:
                length = struct.unpack("<H", heard[2:4])[0]
                if len(heard) < length:
                    break
                message = json.loads(heard[4:length - 1])
                if message.get("type") == 1:
                    self.allows.put(message["allow"])
                heard = heard[length:]

    def allow(self, seconds=20):
        try:
            return self.allows.get(timeout=seconds)
        except queue.Empty:
            return None

    def send(self, msg, tms, dat):
        payload = json.dumps({"msg": msg, "tms": tms, "dat": dat}).encode()
        self.link.sendall(struct.pack("<HH", 0xAAAA, len(payload) + 5) + payload + b"\0")

    def send_compact(self, msg, tms, dat):
        payload = json.dumps({"msg": msg, "tms": tms, "dat": dat}, separators=(",", ":")).encode()
        self.link.sendall(struct.pack("<HH", 0xAAAA, len(payload) + 5) + payload + b"\0")

    def close(self):
        if os.path.exists(self.path):
            os.unlink(self.path)
        if self.link:
            self.link.close()
        self.server.close()


WINDOW = {"gameWindow": {"fullScreen": False, "clientWidth": 1920, "clientHeight": 1080, "screenWidth": 1920, "screenHeight": 1080}}


def board(tms):
    return dict(WINDOW, friendlyMinion=[{"cardId": tms, "rect": {"x": 800, "y": 500, "w": 120, "h": 160}}])


def commands_mid_link():
    name = "Zorva_hsoa-zorva.commands-%d" % os.getpid()
    peer = Peer(name)
    host = Host(name, "--commands")
    try:
        check(peer.allow() is True, "linked and allowed")
        peer.send(200, 1, WINDOW)
        peer.send(202, 2, board(2))
        check(host.packet("0x11") is not None, "a board while allowed becomes 0x11")

        check(host.command("live off") is not None and peer.allow() is False, "live off: the add-on is told allow false")
        peer.send(202, 3, board(3))
        check("0x11" not in host.types_for(3), "a board sent while the gate is shut is dropped unread")
        check(host.command("live on") is not None and peer.allow() is True, "live on: allow true again")
        peer.send(202, 4, board(4))
        resumed = host.packet("0x11")
        check(resumed is not None and resumed["payload"]["friendlyMinion"][0]["id"] == "4", "after resuming, the next board flows")

        check(host.command("hide game") is not None and peer.allow() is False, "hide game: allow false")
        check(host.packet("0x30", 5) is not None, "hide game: 0x30, the game no longer captured")
        check(host.command("show game") is not None and peer.allow() is True, "show game: allow true")
        peer.send(202, 5, board(5))
        check(host.packet("0x11") is not None, "a board after showing it again flows")

        where = host.command("where")
        check(where is not None and "game capture at 240,135 size 1440x810" in where
              and "add-on capture at 1680,180 size 240x540" in where, "where: both captures as tools/README.md places them")
        # A 1280x720 window: the capture's picture is 1280x720, its item keeps scale 0.75, and the
        # module re-sends the board at the capture's new place (the card keeps its place in the
        # game's picture, now two thirds the size).
        check(host.command("window 1280x720") is not None, "window 1280x720 accepted")
        shrunk = host.packet("0x11", 10)
        scale = 1280 / 1920 * 0.75
        check(shrunk is not None and near(shrunk["payload"]["friendlyMinion"][0]["rect"],
                                          {"x": (240 + 800 * scale) / 1920, "y": (135 + 500 * scale) / 1080,
                                           "w": 120 * scale / 1920, "h": 160 * scale / 1080}),
              "the board is re-sent at the resized capture's place")
        where = host.command("where")
        check(where is not None and "game capture at 240,135 size 960x540" in where, "where: the resized capture")
        check("unknown" in (host.command("jump") or ""), "an unknown command is answered with the list")
        check(host.command("hide addon") is not None and "0x31" not in host.types_for(3), "hide addon: no 0x31, the capture is still there")
        check(host.command("show addon") is not None, "show addon accepted")

        # The largest packet (docs/protocol.md, 2.5): a message of 32762 bytes of JSON, as many
        # cards {"rect":{}} as fit, makes a packet of about 218 KB, within the viewers' 1 MiB.
        cards = []
        while len(json.dumps({"msg": 202, "tms": 6, "dat": dict(WINDOW, friendlyMinion=cards + [{"rect": {}}])},
                             separators=(",", ":"))) <= 32762:
            cards.append({"rect": {}})
        peer.send_compact(202, 6, dict(WINDOW, friendlyMinion=cards))
        largest = host.packet("0x11")
        check(len(cards) == 2717 and largest is not None and 210000 < largest["length"] < 225000,
              "the largest message, %d cards, makes a packet of about 218 KB (%s bytes)" % (len(cards), largest and largest["length"]))
    finally:
        host.end()
        peer.close()


example_against_the_host()
commands_mid_link()
print("%d passed, %d failed" % (len(passed), len(failures)))
sys.exit(1 if failures else 0)
