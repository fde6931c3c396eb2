#!/usr/bin/python3
"""The game-stream benchmark: a 1280x720 60 fps H.264 stream, encoded here with ffmpeg when
the benchmark starts, sent frame by frame with its send times over a loopback WebSocket, and
played by stream.html through WebCodecs and through Media Source Extensions; a full-window
WebGL2 scene beside it. Each is played by the program, by a bare WebKitGTK window
(bare_view.py) and, where it is installed, by Chromium, under each compositing policy, one
after another in the same run. Keys are pressed through XTEST while the stream plays.

Figures per run: frames presented of those sent (dropped: the rest), send-to-screen delay
(median, p95; "screen" is the animation frame that drew the picture, or the video's frame
callback), decode time (WebCodecs: decode() to output; MSE: the engine's processing
duration where it reports one), CPU of the player's whole process tree in % of one core,
and key-to-page latency (XTEST press to the page's keydown, median and p95).

    stream_bench.py <valdrun-e2e> <gl-policy> [--seconds N] [--no-chromium]

Needs a display (DISPLAY), ffmpeg, xdotool, python3-gi with WebKit2 4.1.
"""
import argparse
import asyncio
import base64
import ctypes
import hashlib
import json
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
FPS = 60
WARMUP_FRAMES = 2 * FPS
TICK = os.sysconf("SC_CLK_TCK")


def wall_ms():
    return time.time() * 1000.0


# --- The stream, encoded at run time ----------------------------------------------------


def encode(folder, frames):
    """Encodes `frames` frames of a moving test picture as a game stream is: constrained
    baseline, no B frames, zero-latency tuning, a key frame every two seconds, 8 Mbit/s.
    Returns the Annex B access units, the fragmented MP4 (init segment, one fragment per
    frame) and the codec string."""
    annex_b = folder / "stream.h264"
    mp4 = folder / "stream.mp4"
    ffmpeg = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y"]
    subprocess.run(
        ffmpeg
        + ["-f", "lavfi", "-i", f"testsrc2=size=1280x720:rate={FPS}", "-frames:v", str(frames)]
        + ["-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-profile:v", "baseline"]
        + ["-g", str(2 * FPS), "-bf", "0", "-pix_fmt", "yuv420p", "-b:v", "8M", "-maxrate", "8M", "-bufsize", "2M"]
        + ["-bsf:v", "h264_metadata=aud=insert", "-f", "h264", str(annex_b)],
        check=True,
    )
    subprocess.run(
        ffmpeg
        + ["-f", "h264", "-framerate", str(FPS), "-i", str(annex_b), "-c", "copy"]
        + ["-movflags", "frag_every_frame+empty_moov+default_base_moof", "-f", "mp4", str(mp4)],
        check=True,
    )
    units = split_access_units(annex_b.read_bytes())
    init, fragments = split_fragments(mp4.read_bytes())
    if len(units) != frames or len(fragments) != frames:
        raise RuntimeError(f"encoded {len(units)} access units and {len(fragments)} fragments, not {frames}")
    return units, init, fragments, codec_string(units[0])


def nal_units(data):
    """(start, type) of every NAL unit in an Annex B stream."""
    at = 0
    while True:
        at = data.find(b"\x00\x00\x01", at)
        if at < 0:
            return
        yield at, data[at + 3] & 0x1F
        at += 3


def split_access_units(data):
    # Every access unit starts with an access unit delimiter (type 9); its 4-byte start code
    # begins one byte before the 3-byte one found.
    starts = [at - 1 if at > 0 and data[at - 1] == 0 else at for at, kind in nal_units(data) if kind == 9]
    return [data[a:b] for a, b in zip(starts, starts[1:] + [len(data)])]


def is_key(unit):
    return any(kind == 5 for _, kind in nal_units(unit))


def codec_string(unit):
    for at, kind in nal_units(unit):
        if kind == 7:
            profile, constraints, level = unit[at + 4], unit[at + 5], unit[at + 6]
            return f"avc1.{profile:02X}{constraints:02X}{level:02X}"
    raise RuntimeError("the first access unit has no sequence parameter set")


def split_fragments(data):
    boxes = []
    at = 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at : at + 8])
        boxes.append((kind, data[at : at + size]))
        at += size
    init = b"".join(box for kind, box in boxes if kind in (b"ftyp", b"moov"))
    fragments = []
    for kind, box in boxes:
        if kind == b"moof":
            fragments.append(box)
        elif kind == b"mdat":
            fragments[-1] += box
    return init, fragments


# --- Processes ---------------------------------------------------------------------------


def process_tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        parent = int(stat[stat.rindex(")") + 2 :].split()[1])
        children.setdefault(parent, []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / TICK


def end_tree(root):
    for pid in reversed(process_tree(root)):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


# --- Keys through XTEST --------------------------------------------------------------------


class Keyboard:
    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the display")

    def press(self, key):
        code = self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(key.encode()))
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        sent = wall_ms()
        self.x.XFlush(self.display)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x.XFlush(self.display)
        return sent


def focus_window_of(pid):
    deadline = time.time() + 20
    while time.time() < deadline:
        found = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True
        ).stdout.split()
        if found:
            subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], capture_output=True)
            return True
        time.sleep(0.1)
    return False


# --- The loopback server -------------------------------------------------------------------


class Server:
    def __init__(self, stream):
        self.stream = stream  # units, init, fragments, codec
        self.socket_ready = None
        self.result = None
        self.page = (HERE / "stream.html").read_bytes()

    async def start(self):
        self.server = await asyncio.start_server(self.serve, "127.0.0.1", 0)
        self.port = self.server.sockets[0].getsockname()[1]

    def expect_run(self):
        loop = asyncio.get_running_loop()
        self.socket_ready = loop.create_future()
        self.result = loop.create_future()

    async def serve(self, reader, writer):
        try:
            head = await reader.readuntil(b"\r\n\r\n")
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError):
            writer.close()
            return
        lines = head.decode("latin1").split("\r\n")
        method, target, _ = lines[0].split(" ", 2)
        headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:] if ":" in l)}
        path = target.split("?")[0]
        if path == "/stream" and headers.get("upgrade", "").lower() == "websocket":
            accept = base64.b64encode(
                hashlib.sha1((headers["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()
            ).decode()
            writer.write(
                b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                + f"Sec-WebSocket-Accept: {accept}\r\n\r\n".encode()
            )
            await writer.drain()
            if self.socket_ready and not self.socket_ready.done():
                self.socket_ready.set_result(writer)
            # The page sends nothing the benchmark needs; its frames are read and dropped.
            try:
                while await reader.read(65536):
                    pass
            except ConnectionError:
                pass
            return
        if method == "POST" and path == "/result":
            body = await reader.readexactly(int(headers.get("content-length", "0")))
            if self.result and not self.result.done():
                self.result.set_result(json.loads(body))
            answer, kind = b"", "text/plain"
        elif path == "/stream.html":
            answer, kind = self.page, "text/html"
        else:
            answer, kind = b"", "text/plain"
        status = "200 OK" if answer or method == "POST" else "404 Not Found"
        writer.write(
            f"HTTP/1.1 {status}\r\nContent-Type: {kind}\r\nContent-Length: {len(answer)}\r\nConnection: close\r\n"
            "Cache-Control: no-store\r\n\r\n".encode()
            + answer
        )
        await writer.drain()
        writer.close()


def ws_frame(payload, text=False):
    head = bytes([0x81 if text else 0x82])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


def message(sent_at, frame, flags, payload=b""):
    return ws_frame(struct.pack("<dII", sent_at, frame, flags) + payload)


# --- One run ---------------------------------------------------------------------------------


async def play(server, command, env, mode, frames, keyboard):
    """Starts a player on the stream page, streams to it, and returns its figures."""
    server.expect_run()
    url = f"http://127.0.0.1:{server.port}/stream.html?mode={mode}&codec={server.stream[3]}"
    child = subprocess.Popen(
        [part.replace("{url}", url) for part in command],
        env=env,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        start_new_session=True,
    )
    try:
        writer = await asyncio.wait_for(server.socket_ready, 60)
        focused = await asyncio.to_thread(focus_window_of, child.pid)
        units, init, fragments, _ = server.stream
        if mode == "mse":
            writer.write(message(wall_ms(), 0, 4, init))
        start = time.monotonic()
        keys_sent = []
        cpu_start = None
        key_names = [chr(ord("a") + i) for i in range(20)]
        for i in range(WARMUP_FRAMES + frames):
            counted = i >= WARMUP_FRAMES
            if counted and cpu_start is None:
                cpu_start = (time.monotonic(), cpu_seconds(process_tree(child.pid)))
            # Keys from one second into the counted frames, one every 250 ms.
            at = i - WARMUP_FRAMES - FPS
            if focused and at >= 0 and at % (FPS // 4) == 0 and at // (FPS // 4) < len(key_names):
                name = key_names[at // (FPS // 4)]
                keys_sent.append((name, keyboard.press(name)))
            flags = 2 if counted else 0
            if mode == "webcodecs":
                unit = units[i % len(units)]
                writer.write(message(wall_ms(), i, flags | (1 if is_key(unit) else 0), unit))
            elif mode == "mse":
                writer.write(message(wall_ms(), i, flags, fragments[i]))
            else:
                writer.write(message(wall_ms(), i, flags))
            await writer.drain()
            await asyncio.sleep(max(0.0, start + (i + 1) / FPS - time.monotonic()))
        if mode == "webgl2":
            writer.write(message(wall_ms(), WARMUP_FRAMES + frames, 0))  # counting stops
        await asyncio.sleep(0.5)
        cpu_end = (time.monotonic(), cpu_seconds(process_tree(child.pid)))
        writer.write(ws_frame(b"end", text=True))
        await writer.drain()
        result = await asyncio.wait_for(server.result, 30)
        result["cpu"] = 100.0 * (cpu_end[1] - cpu_start[1]) / (cpu_end[0] - cpu_start[0])
        received = {k["key"]: k["at"] for k in result.pop("keys")}
        latencies = [received[name] - sent for name, sent in keys_sent if name in received]
        result["keyLatency"] = {
            "median": statistics.median(latencies) if latencies else None,
            "p95": sorted(latencies)[int(0.95 * len(latencies))] if latencies else None,
            "seen": f"{len(latencies)}/{len(keys_sent)}",
        }
        result["sent"] = frames
        return result
    except asyncio.TimeoutError:
        return {"error": "the page did not connect or report in time"}
    finally:
        end_tree(child.pid)
        child.wait()


# --- The table -------------------------------------------------------------------------------


def figures(mode, r):
    """The rows of one run: (measure, value, lower is better)."""
    if "error" in r:
        return [(f"{mode}: error", None, True)]
    rows = []
    if mode == "webgl2":
        seconds = r["sent"] / FPS
        rows.append((f"{mode}: frames drawn per second", r["drawn"] / seconds if r.get("webgl2") else None, False))
        rows.append((f"{mode}: frame interval p95 (ms)", (r.get("frameInterval") or {}).get("p95"), True))
    else:
        rows.append((f"{mode}: frames presented of {r['sent']}", r["presented"], False))
        rows.append((f"{mode}: frames dropped", r["sent"] - r["presented"], True))
        rows.append((f"{mode}: send to screen, median (ms)", r["delay"]["median"], True))
        rows.append((f"{mode}: send to screen, p95 (ms)", r["delay"]["p95"], True))
        # A mean: the engine's page clock counts whole milliseconds.
        rows.append((f"{mode}: decode, mean (ms)", r["decode"]["mean"], True))
    rows.append((f"{mode}: CPU, % of one core", r["cpu"], True))
    rows.append((f"{mode}: key to page, median (ms)", r["keyLatency"]["median"], True))
    rows.append((f"{mode}: key to page, p95 (ms)", r["keyLatency"]["p95"], True))
    return rows


def show(value):
    if value is None:
        return "n/a"
    return f"{value:.1f}" if isinstance(value, float) else str(value)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("gl_policy")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--no-chromium", action="store_true")
    parser.add_argument("--modes", default="webcodecs,mse,webgl2")
    parser.add_argument("--raw", action="store_true", help="print each run's report as the page gave it")
    args = parser.parse_args()
    frames = args.seconds * FPS

    probe = subprocess.run([args.gl_policy], capture_output=True, text=True, check=True).stdout.splitlines()
    renderer, chosen = probe[0], probe[1]
    chromium = None if args.no_chromium else shutil.which("chromium")

    work = Path(tempfile.mkdtemp(prefix="valdrun-stream-bench-"))
    try:
        began = time.monotonic()
        stream = encode(work, WARMUP_FRAMES + frames)
        encoded_in = time.monotonic() - began
        server = Server(stream)
        await server.start()
        keyboard = Keyboard()
        print(f"stream: 1280x720 at {FPS} fps, {stream[3]}, {sum(map(len, stream[0])) * 8 / (len(stream[0]) / FPS) / 1e6:.1f} "
              f"Mbit/s, encoded by ffmpeg in {encoded_in:.1f} s; {args.seconds} s counted after {WARMUP_FRAMES // FPS} s")
        print(f"GL renderer of the display: {renderer}; the program's policy: {chosen}")
        print(f"{os.cpu_count()} CPUs, load average at start: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
        modes = args.modes.split(",")
        base_env = {k: v for k, v in os.environ.items() if not k.startswith("WEBKIT_")}
        base_env["NO_AT_BRIDGE"] = "1"
        results = {}
        chromium_results = {}
        for policy in ["never", "always"]:
            for mode in modes:
                data = work / f"profile-{policy}-{mode}"
                env = dict(base_env, XDG_DATA_HOME=str(data), XDG_CACHE_HOME=str(data / "cache"))
                program_env = dict(env)
                if policy != chosen:
                    # The engine's own switch for the policy the program does not pick here.
                    program_env["WEBKIT_FORCE_COMPOSITING_MODE" if policy == "always" else "WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
                bare = ["/usr/bin/python3", str(HERE / "bare_view.py"), "{url}", policy, str(data / "bare")]
                results[(policy, mode, "bare")] = await play(server, bare, env, mode, frames, keyboard)
                results[(policy, mode, "program")] = await play_program(server, args.program, program_env, mode, frames, keyboard)
        if chromium:
            for mode in modes:
                profile = work / f"chromium-{mode}"
                command = [chromium, f"--user-data-dir={profile}", "--no-first-run", "--no-default-browser-check",
                           "--disable-background-networking", "--disable-component-update", "--disable-sync",
                           "--autoplay-policy=no-user-gesture-required", "--window-size=800,600",
                           "--window-position=0,0", "--password-store=basic", "--app={url}",
                           # WebGL on the CPU, as the engine does it here, where no GPU is there.
                           "--enable-unsafe-swiftshader"]
                if os.geteuid() == 0:
                    command.insert(1, "--no-sandbox")
                chromium_results[mode] = await play(server, command, base_env, mode, frames, keyboard)

        if args.raw:
            for key, value in list(results.items()) + list(chromium_results.items()):
                print(key, json.dumps(value))
        for policy in ["never", "always"]:
            name = {"never": "not composited", "always": "composited"}[policy]
            mark = "  <- the program's choice here" if policy == chosen else ""
            print()
            print(f"== {name} (hardware-acceleration policy {policy.upper()}){mark}")
            header = f"{'measure':44} {'bare':>9} {'program':>9} {'ratio':>7}"
            if chromium:
                header += f" {'chromium':>9} {'prog/chr':>8}"
            print(header + "   goal")
            for mode in modes:
                bare_rows = figures(mode, results[(policy, mode, "bare")])
                program_rows = figures(mode, results[(policy, mode, "program")])
                chromium_rows = figures(mode, chromium_results[mode]) if chromium else None
                for i, (measure, program_value, lower_better) in enumerate(program_rows):
                    bare_value = bare_rows[i][1] if i < len(bare_rows) else None
                    ratio = ""
                    if isinstance(program_value, (int, float)) and isinstance(bare_value, (int, float)) and bare_value:
                        ratio = f"{program_value / bare_value:.2f}"
                    line = f"{measure:44} {show(bare_value):>9} {show(program_value):>9} {ratio:>7}"
                    goal = "<= 1.05x bare" if lower_better else ">= bare / 1.05"
                    if chromium:
                        chromium_value = chromium_rows[i][1] if i < len(chromium_rows) else None
                        against = ""
                        if "CPU" in measure and isinstance(program_value, float) and chromium_value:
                            against = f"{program_value / chromium_value:.2f}"
                            goal += "; <= 1.5x chromium"
                        line += f" {show(chromium_value):>9} {against:>8}"
                    print(f"{line}   {goal}")
        print(f"load average at the end: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


async def play_program(server, program, env, mode, frames, keyboard):
    # The page's address is known only now; the program reads it from its environment.
    url = f"http://127.0.0.1:{server.port}/stream.html?mode={mode}&codec={server.stream[3]}"
    return await play(server, [program], dict(env, VALDRUN_E2E_START_URL=url), mode, frames, keyboard)


if __name__ == "__main__":
    asyncio.run(main())
