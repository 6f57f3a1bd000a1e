# A Hearthstone add-on in eleven lines, written from docs/protocol.md alone (Python 3, standard
# library only): announce a port, wait to be allowed, send a game with one board, go.
import json, os, socket, struct, sys, time
name, server = (sys.argv[1:] or ["Zorva_hsoa-zorva"])[0], socket.create_server(("127.0.0.1", 0))
block = os.open("/dev/shm/" + name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)  # as the streamer's user, mode 0600
os.write(block, json.dumps({"Port": server.getsockname()[1]}).encode() + b"\0"), os.close(block)
link, heard = server.accept()[0], b""
while b'{"allow":true,"type":1}' not in heard: heard += link.recv(4096) or sys.exit("link closed")  # handshake, allow
window = {"gameWindow": {"fullScreen": False, "clientWidth": 1920, "clientHeight": 1080, "screenWidth": 1920, "screenHeight": 1080}}
for tms, (msg, dat) in enumerate([(200, window), (202, dict(window, friendlyMinion=[{"cardId": 1, "rect": {"x": 800, "y": 500, "w": 120, "h": 160}}])), (201, {})], 1):
    payload = json.dumps({"msg": msg, "tms": tms, "dat": dat}).encode()
    link.sendall(struct.pack("<HH", 0xAAAA, len(payload) + 5) + payload + b"\0"), time.sleep(0.5)
os.unlink("/dev/shm/" + name)
