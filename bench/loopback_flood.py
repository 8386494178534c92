#!/usr/bin/env python3
"""What a flood from one local program costs tidora-preview.exe.

Starts the preview under Wine (X11 driver, so run it under xvfb-run), then:
2,500 connections that send half a request head and hold on, plus one
WebSocket client that asks for listings of a large folder and never reads;
then a normal page load and call. Prints the back end's threads and resident
memory (/proc/<pid>/status) before, during and after, as JSON.

    xvfb-run -a -s "-screen 0 1920x1080x24" bench/loopback_flood.py [build/windows/tidora-preview.exe]

Only 127.0.0.1 is touched; every socket is closed before the script ends.
"""

import base64
import json
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HALF_OPEN = 2500
LISTINGS = 150
FILES = 3000


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("Threads", "VmRSS"):
                fields[key] = value.strip()
    if "VmRSS" not in fields:
        sys.exit(f"the back end ({pid}) has ended")
    return {"threads": int(fields["Threads"]), "rss_mb": round(int(fields["VmRSS"].split()[0]) / 1024, 1)}


def find_backend(prefix):
    """The Wine process of the preview: its program's name, in our prefix."""
    wanted = f"WINEPREFIX={prefix}".encode()
    for _ in range(600):
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    program = f.read().split(b"\0")[0].decode(errors="replace")
                with open(f"/proc/{pid}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if program.replace("\\", "/").endswith("/tidora-preview.exe") and wanted in environ:
                return int(pid)
        time.sleep(0.1)
    sys.exit("the back end's process was not found")


def mask(payload):
    key = os.urandom(4)
    return key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def client_frame(text):
    data = text.encode()
    n = len(data)
    head = bytes([0x81])
    if n < 126:
        head += bytes([0x80 | n])
    elif n <= 0xFFFF:
        head += bytes([0x80 | 126]) + n.to_bytes(2, "big")
    else:
        head += bytes([0x80 | 127]) + n.to_bytes(8, "big")
    return head + mask(data)


def upgrade(port, receive_buffer=0):
    s = socket.socket()
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(30)
    s.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(
        f"GET /ipc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n".encode()
    )
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        if not chunk:
            raise ConnectionError("closed during the handshake")
        head += chunk
    if not head.startswith(b"HTTP/1.1 101 "):
        raise ConnectionError(head.decode(errors="replace"))
    return s


def read_answer(s, call_id):
    buffer = b""

    def need(n):
        nonlocal buffer
        while len(buffer) < n:
            chunk = s.recv(1 << 16)
            if not chunk:
                raise ConnectionError("closed")
            buffer += chunk

    while True:
        need(2)
        length, at = buffer[1] & 0x7F, 2
        if length == 126:
            need(4)
            length, at = int.from_bytes(buffer[2:4], "big"), 4
        elif length == 127:
            need(10)
            length, at = int.from_bytes(buffer[2:10], "big"), 10
        need(at + length)
        payload, buffer = buffer[at : at + length], buffer[at + length :]
        message = json.loads(payload)
        if message.get("id") == call_id:
            return message


def what_came(s):
    """Reads what the host left for a client that did not read: answers, then its close."""
    s.settimeout(30)
    buffer, answers, close = b"", 0, None
    try:
        while close is None:
            while len(buffer) < 10:
                chunk = s.recv(1 << 16)
                if not chunk:
                    raise ConnectionError
                buffer += chunk
            length, at = buffer[1] & 0x7F, 2
            if length == 126:
                length, at = int.from_bytes(buffer[2:4], "big"), 4
            elif length == 127:
                length, at = int.from_bytes(buffer[2:10], "big"), 10
            while len(buffer) < at + length:
                chunk = s.recv(1 << 20)
                if not chunk:
                    raise ConnectionError
                buffer += chunk
            if buffer[0] & 0x0F == 0x8:
                close = int.from_bytes(buffer[at : at + 2], "big")
            else:
                answers += 1
            buffer = buffer[at + length :]
    except (OSError, ConnectionError):
        pass
    return {"answers": answers, "close_code": close}


def page_load_and_call(port):
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
        response = b""
        while chunk := s.recv(65536):
            response += chunk
    page_ok = response.startswith(b"HTTP/1.1 200 ")
    ws = upgrade(port)
    ws.sendall(client_frame(json.dumps({"id": 1, "cmd": "get_config", "args": {}})))
    answer = read_answer(ws, 1)
    ws.close()
    return {"page": page_ok, "call": "ok" in answer, "seconds": round(time.monotonic() - started, 2)}


def main():
    exe = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/windows/tidora-preview.exe"))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, HALF_OPEN + 1000)), hard))
    root = tempfile.mkdtemp(prefix="tidora-flood-")
    folder = os.path.join(root, "many")
    os.makedirs(folder)
    for i in range(FILES):
        open(os.path.join(folder, f"file {i:05d}.e{i % 40}"), "w").close()
    env = dict(os.environ, TIDORA_WINE_ROOT=os.path.join(root, "wine"), TIDORA_WINE_X11="1")
    backend = subprocess.Popen(
        [os.path.join(ROOT, "tools/wine-run"), exe, "--port", "0"],
        env=env, stdout=subprocess.PIPE, stderr=open(os.path.join(ROOT, "build", "loopback_flood.err"), "w"), text=True, start_new_session=True,
    )
    sockets = []
    try:
        line = ""
        while "preview:" not in line:
            line = backend.stdout.readline()
            if not line:
                sys.exit("the preview ended before it listened")
        port = int(re.search(r":(\d+)/", line).group(1))
        pid = find_backend(os.path.join(root, "wine", "prefix-x11"))
        result = {"before": status(pid), "before_call": page_load_and_call(port)}

        # A client that never reads: listings of a large folder, asked for again and again.
        reader_less = upgrade(port, receive_buffer=64 * 1024)
        call = lambda i: client_frame(json.dumps({"id": i, "cmd": "list_folder", "args": {"folderPath": "Z:" + folder.replace("/", "\\"), "sortMode": "name"}}))
        reader_less.settimeout(60)
        sent_calls = 0
        try:
            for i in range(LISTINGS):
                reader_less.sendall(call(i + 10))
                sent_calls += 1
        except OSError:
            pass
        refused = 0
        for _ in range(HALF_OPEN):
            s = socket.socket()
            s.settimeout(10)
            try:
                s.connect(("127.0.0.1", port))
                s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:")
            except OSError:
                refused += 1
            sockets.append(s)
        time.sleep(2)
        result["during"] = status(pid)
        result["during"]["half_open_sent"] = HALF_OPEN
        result["during"]["listing_calls_sent"] = sent_calls
        # While the held connections fill every slot, until their head deadline.
        try:
            result["early_call"] = page_load_and_call(port)
        except (OSError, ConnectionError, ValueError) as error:
            result["early_call"] = {"refused": str(error)[:60]}
        result["reader_less"] = what_came(reader_less)
        peak = dict(result["during"])
        for _ in range(30):
            time.sleep(0.5)
            now = status(pid)
            peak = {"threads": max(peak["threads"], now["threads"]), "rss_mb": max(peak["rss_mb"], now["rss_mb"])}
        result["peak_while_held"] = peak
        result["during_call"] = page_load_and_call(port)
        for s in sockets:
            s.close()
        reader_less.close()
        sockets.clear()
        time.sleep(12)
        result["after"] = status(pid)
        result["after_call"] = page_load_and_call(port)
        print(json.dumps(result, indent=2))
    finally:
        for s in sockets:
            s.close()
        os.killpg(backend.pid, 15)
        backend.wait()
        subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=os.path.join(root, "wine", "prefix-x11")))
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
