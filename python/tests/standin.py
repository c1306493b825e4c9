"""A stand-in sensor of the tests' own, on a free loopback port: frames on a schedule the test gives, each
carrying its number and the time it was sent, to any number of clients at once, every command noted.

Run as a program (python3 standin.py PORT_FILE GAPS...), it serves in a process of its own."""
import socket
import struct
import sys
import threading
import time

BLOCK = 320 * 24 * 2
COMMAND = 50


def frame_bytes(number, sent_us):
    """A frame whose amplitude block begins with the send time (us, time.monotonic's clock) and the number."""
    amplitude = struct.pack("<qi", sent_us, number) + bytes(BLOCK - 12)
    distance = bytes(range(256)) * (BLOCK // 256)
    return distance + amplitude + b"\x00\x00\x00"


def stamp(frame):
    """(number, sent in seconds) of a rangeview frame from the stand-in: its amplitude is mirrored."""
    samples = frame.amplitude[0, ::-1][:6].astype("<u2").tobytes()
    sent_us, number = struct.unpack("<qi", samples[:12])
    return number, sent_us / 1e6


class StandIn:
    def __init__(self, gaps=lambda number: 0.01, frames=None):
        """gaps(number) is the pause in seconds after frame `number`; `frames` ends the stream (None: never)."""
        self.gaps, self.frames = gaps, frames
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(128)
        self.port = self.listener.getsockname()[1]
        self.commands = []  # (client, command) in the order they came
        self.clients = 0
        self.lock = threading.Lock()
        self.closing = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.closing:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                number = self.clients
                self.clients += 1
            threading.Thread(target=self._serve, args=(client, number), daemon=True).start()

    def _read_command(self, client):
        data = b""
        while len(data) < COMMAND:
            chunk = client.recv(COMMAND - len(data))
            if not chunk:
                return None
            data += chunk
        return data.decode().strip()

    def _note(self, number, command):
        with self.lock:
            self.commands.append((number, command))

    def _serve(self, client, number):
        # A frame's last segment goes at once, not with the next frame's bytes.
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with client:
            roi = self._read_command(client)
            if roi is None:
                return
            self._note(number, roi.split()[0])
            client.sendall(b"\x00\x00\x00\x00")
            start = self._read_command(client)
            if start is None:
                return
            self._note(number, "start")
            sent, streaming = 0, True
            due = time.monotonic()  # a schedule of its own, as a sensor's clock: a late frame is followed by an early one
            while True:
                if streaming and (self.frames is None or sent < self.frames) and time.monotonic() >= due:
                    client.settimeout(None)
                    try:
                        client.sendall(frame_bytes(sent, time.monotonic_ns() // 1000))
                    except OSError:
                        return
                    due += self.gaps(sent)
                    sent += 1
                pause = max(0.0, due - time.monotonic()) if streaming else 0.01
                client.settimeout(pause)
                try:
                    command = self._read_command(client)
                except (socket.timeout, BlockingIOError):
                    continue
                except OSError:
                    return
                if command is None:
                    return
                self._note(number, command)
                if command == "join":
                    streaming = False
                if command == "disconnect":
                    return

    def commands_of(self, client=0):
        with self.lock:
            return [command for who, command in self.commands if who == client]

    def stop(self):
        self.closing = True
        self.listener.close()


if __name__ == "__main__":
    # standin.py PORT_FILE GAP_SECONDS: serves until killed, writing its port into PORT_FILE.
    stand_in = StandIn(gaps=lambda number: float(sys.argv[2]))
    with open(sys.argv[1], "w") as f:
        f.write(str(stand_in.port))
    threading.Event().wait()
