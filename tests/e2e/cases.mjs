// The end-to-end cases: the pages each run of the program opens, in order, and what must hold
// of the runs (page reports, the window as X sees it, exit codes are checked by the runner).
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function xdotool(...args) {
  const { stdout } = await promisify(execFile)("xdotool", args);
  return stdout;
}

// Key combinations typed one after another ("F10", "ctrl+shift+o"), each given time to act.
async function typeKeys(...combos) {
  for (const combo of combos) {
    await xdotool("key", combo);
    await sleep(300);
  }
}

// Follows what a child prints; wait(text) resolves once `text` has been a line of its own.
function lines(child) {
  const seen = [];
  let partial = "";
  const waiters = [];
  child.stdout.on("data", (chunk) => {
    const parts = (partial + chunk).split("\n");
    partial = parts.pop();
    seen.push(...parts);
    for (const waiter of waiters.splice(0)) waiter();
  });
  return {
    wait(text) {
      return new Promise((resolve, reject) => {
        const look = () => (seen.includes(text) ? resolve() : waiters.push(look));
        child.on("exit", () => reject(new Error(`${child.spawnfile} ended before printing "${text}"`)));
        look();
      });
    },
  };
}

// The program's main window once it shows. xdotool fails outright when a window goes while
// it walks the tree (a popup closing, say), so a failed search is tried again.
async function mainWindow(pid) {
  const end = Date.now() + 10000;
  for (;;) {
    const found = await xdotool("search", "--onlyvisible", "--pid", String(pid)).catch((e) => e);
    if (typeof found === "string") return found.trim().split("\n")[0];
    if (Date.now() > end) throw found;
    await sleep(100);
  }
}

// Where the program's window sits on the screen (its client area: it has no frame without a
// window manager).
async function windowOrigin(pid) {
  const geometry = await xdotool("getwindowgeometry", "--shell", await mainWindow(pid));
  const value = (name) => Number(geometry.match(new RegExp(`^${name}=(\\d+)`, "m"))[1]);
  return { x: value("X"), y: value("Y") };
}

// The drag a person makes with a mouse: press on the files, move over the program's window
// and within it, out again, back in, and release. Each move is a real pointer event (XTEST).
const dragFrom = [1000, 175];
const firstPass = [
  [700, 300],
  [650, 320],
  [600, 340],
];
const secondPass = [
  [500, 300],
  [450, 280],
  [420, 260],
];

// The program's windows other than its main one (its dialogs), by title.
async function dialogs(pid) {
  const found = await xdotool("search", "--onlyvisible", "--pid", String(pid)).catch(() => "");
  const titles = [];
  for (const id of found.trim().split("\n").filter(Boolean)) {
    // A window may go between the search and this question.
    const title = (await xdotool("getwindowname", id).catch(() => null))?.trim();
    if (title != null && title !== "Valdrun") titles.push({ id, title });
  }
  return titles;
}

// Waits for the program's permission dialog, clicks its Allow button as a person would, and
// resolves with the dialog's title.
async function allowInDialog(pid) {
  const end = Date.now() + 10000;
  let dialog;
  while (!(dialog = (await dialogs(pid))[0])) {
    if (Date.now() > end) throw new Error("no permission dialog appeared");
    await sleep(100);
  }
  await sleep(300);
  const geometry = await xdotool("getwindowgeometry", "--shell", dialog.id);
  const value = (name) => Number(geometry.match(new RegExp(`^${name}=(\\d+)`, "m"))[1]);
  // Allow is the last button in the dialog's bottom right corner.
  const x = value("X") + value("WIDTH") - kAllowFromRight[0];
  const y = value("Y") + value("HEIGHT") - kAllowFromRight[1];
  await xdotool("mousemove", String(x), String(y), "sleep", "0.2", "click", "1");
  return dialog.title;
}
const kAllowFromRight = [40, 22];

// The engine's web processes the program started, by pid.
function webProcesses(pid) {
  return fs
    .readdirSync("/proc")
    .filter((p) => /^\d+$/.test(p))
    .filter((p) => {
      try {
        const stat = fs.readFileSync(`/proc/${p}/stat`, "latin1");
        const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
        return parent === pid && fs.readFileSync(`/proc/${p}/cmdline`, "latin1").includes("WebKitWebProcess");
      } catch {
        return false; // gone meanwhile
      }
    })
    .map(Number);
}

// Ends the program's web processes as a crash would, and resolves once they are gone.
async function killWebProcesses(pid) {
  const victims = webProcesses(pid);
  assert.ok(victims.length > 0, "the program has no web process");
  for (const victim of victims) process.kill(victim, "SIGKILL");
  while (webProcesses(pid).some((p) => victims.includes(p))) await sleep(20);
  return victims;
}

// Makes the H.264 clips the gaming case plays, with the encoder the test machine has: a
// fragmented MP4 for Media Source Extensions and an Annex B stream for WebCodecs.
async function h264Clips(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const source = ["videotestsrc", "num-buffers=60", "!", "video/x-raw,width=320,height=240,framerate=30/1", "!"];
  const encoder = ["x264enc", "key-int-max=30", "bframes=0", "bitrate=200", "speed-preset=ultrafast"];
  const baseline = "video/x-h264,profile=constrained-baseline";
  const mp4 = path.join(folder, "clip.mp4");
  const annexB = path.join(folder, "clip.h264");
  const gst = (...args) => promisify(execFile)("gst-launch-1.0", ["-q", ...args]);
  await gst(...source, ...encoder, "!", baseline, "!", "h264parse", "!", "mp4mux", "fragment-duration=500",
    "streamable=true", "!", "filesink", `location=${mp4}`);
  await gst(...source, ...encoder, "aud=true", "!", `${baseline},stream-format=byte-stream`, "!", "filesink",
    `location=${annexB}`);
  return {
    "/media/clip.mp4": { file: mp4, type: "video/mp4" },
    "/media/clip.h264": { file: annexB, type: "application/octet-stream" },
  };
}

export const cases = {
  // One window titled "Valdrun", with the 32 by 32 window icon, whose client area is 800 by
  // 600 and all web view.
  window: {
    pages: ["window.html"],
    check([run]) {
      assert.deepEqual(run.window, { width: 800, height: 600, icon: "32x32", title: "Valdrun" });
      const size = { width: 800, height: 600 };
      assert.deepEqual(run.report, {
        viewport: [800, 600],
        queries: {
          title: "Valdrun",
          innerSize: size,
          webviewSize: size,
          visible: true,
          windows: ["main"],
          webviews: [{ windowLabel: "main", label: "main" }],
        },
        screen: {
          primaryListed: true,
          atOrigin: true,
          keys: ["name", "size", "position", "scaleFactor"],
          theme: true,
          cursor: ["x", "y"],
        },
      });
    },
  },

  // What the page stores in the first run is there in the second, under the profile folder,
  // which no other account may read: an older profile the umask left open is closed at start.
  profile: {
    pages: ["profile_write.html", "profile_read.html"],
    files(dataHome) {
      process.umask(0o022);
      const profile = path.join(dataHome, "com.valdrun.app");
      fs.mkdirSync(profile, { mode: 0o755 });
      fs.writeFileSync(path.join(profile, "permissions"), "allow microphone http://127.0.0.1:1\n", { mode: 0o644 });
      return {};
    },
    check([first, second], { dataHome }) {
      assert.match(first.report.token, /^[0-9a-f-]{36}$/);
      assert.deepEqual(second.report, { storage: first.report.token, cookie: first.report.token });
      const profile = path.join(dataHome, "com.valdrun.app");
      assert.ok(fs.readdirSync(profile).length > 0, "profile folder is empty");
      const mode = (file) => (fs.statSync(path.join(profile, file)).mode & 0o777).toString(8);
      assert.equal(mode("."), "700");
      const open = fs
        .readdirSync(profile, { withFileTypes: true })
        .filter((entry) => entry.isFile() && fs.statSync(path.join(profile, entry.name)).mode & 0o077)
        .map((entry) => `${entry.name} ${mode(entry.name)}`);
      assert.deepEqual(open, [], "files at the profile's top that others may read");
      assert.ok(fs.existsSync(path.join(profile, "cookies.sqlite")), "no cookie store where it was looked for");
    },
  },

  // Two launches at the same moment on one profile, as a double click gives: one engine runs,
  // the other launch shows its window and ends with 0, though a killed program left its lock
  // file and socket. A later launch brings the window to the front from under another, and
  // what the page stored is there in the next run.
  one_per_profile: {
    pages: ["profile_write.html", "profile_read.html"],
    launches: [2, 1],
    // What a program killed on this profile leaves behind: its lock file and its socket, which
    // nobody listens on any more.
    async files(dataHome) {
      const profile = path.join(dataHome, "com.valdrun.app");
      fs.mkdirSync(profile, { mode: 0o700 });
      fs.writeFileSync(path.join(profile, "instance.lock"), "");
      await promisify(execFile)("python3", [
        "-c",
        "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])",
        path.join(profile, "instance.socket"),
      ]);
      assert.ok(fs.statSync(path.join(profile, "instance.socket")).isSocket());
      return {};
    },
    async beforeClose({ pid, x11Window, launch }) {
      const cover = spawn(x11Window, ["cover", String(pid)], { stdio: ["pipe", "pipe", "inherit"] });
      const coverId = await new Promise((resolve, reject) => {
        cover.stdout.once("data", (chunk) => resolve(String(chunk).trim()));
        cover.on("exit", () => reject(new Error("x11_window cover ended before its window showed")));
      });
      const stacked = async () =>
        (await promisify(execFile)(x11Window, ["above", String(pid), coverId])).stdout.trim();
      try {
        const before = await stacked();
        // Started from a desktop, which hands the launch a startup id to pass the focus on with.
        const later = await launch({ DESKTOP_STARTUP_ID: "valdrun-e2e-later_TIME0" });
        // The running program answers the later launch only once it has raised its window.
        return { before, later, after: await stacked() };
      } finally {
        cover.stdin.end();
        await new Promise((resolve) => cover.on("exit", resolve));
      }
    },
    check([first, second]) {
      assert.deepEqual(first.others, [{ exitCode: 0, stderr: "" }], "the launch that did not get the profile");
      assert.deepEqual(first.beforeClose, { before: "below", later: { exitCode: 0, stderr: "" }, after: "above" });
      assert.deepEqual(second.others, []);
      assert.match(first.report.token, /^[0-9a-f-]{36}$/);
      assert.deepEqual(second.report, { storage: first.report.token, cookie: first.report.token });
    },
  },

  // A page gets no second window: window.open opens none (the Windows program answers the
  // runtime's request the same way, with no window of its own).
  new_window: {
    pages: ["new_window.html"],
    check([run]) {
      assert.deepEqual(run.report, { opened: "null" });
    },
  },

  autoplay: {
    pages: ["autoplay.html"],
    check([run]) {
      assert.deepEqual(run.report, { play: { playing: true, muted: false } });
    },
  },

  // The page-side objects of the bridge, the same in the start page, an iframe of its own
  // origin and an iframe of another origin, all in place before each page's first script.
  bridge_objects: {
    pages: ["bridge_objects.html"],
    check([run]) {
      const bridge = {
        window: {
          isHost: "boolean",
          __HOST_INTERNALS__: "object",
          ipc: "object",
          __internal_unstable_listeners_function_id__: "function",
        },
        internals: {
          plugins: "object writable enumerable configurable",
          postMessage: "function",
          metadata: "object",
          __HOST_PATTERN__: "object",
          ipc: "function",
          convertFileSrc: "function",
          transformCallback: "function",
          invoke: "function",
        },
        isHost: true,
        ipcFrozen: true,
        pattern: ['{"pattern":"brownfield"}', true],
        labels: ["main", "main"],
        url: "ipc://localhost/plugin%3Aevent%7Clisten",
      };
      assert.deepEqual(run.report.frames, { main: bridge, same: bridge, other: bridge });
    },
  },

  // Calls through the bridge from the start page, from an iframe of another loopback origin
  // and from the window taken to that origin: over the custom scheme, over the message
  // channel with object results through one-shot channels, and, once fetch fails, over the
  // message channel with every answer in a callback script. The start page passes the gate;
  // the other origin is refused at it on both transports, while greet, which the gate never
  // checks, answers it. Answers to the frame's messages never run in the start page, even
  // under callback ids of the start page's.
  bridge_calls: {
    pages: ["bridge_calls.html"],
    check([run]) {
      const refused = { rejected: "Command plugin:window|title not allowed by ACL" };
      const { start, ...remote } = run.report;
      const { greetWithoutName, windowTitle, fallbackWindowTitle, ...rest } = start;
      const size = { width: 2, height: 2 };
      const fetches = ["ipc://localhost/plugin%3A__HOST_CHANNEL__%7Cfetch"];
      assert.deepEqual(rest, {
        greet: "Hello, e2e! You've been greeted from C++!",
        requested: ["ipc://localhost/greet", "ipc://localhost/greet", "ipc://localhost/plugin%3Awindow%7Ctitle"],
        keyOffered: true,
        directGreet: "Hello, direct! You've been greeted from C++!",
        channelSize: size,
        channelRgba: Array.from({ length: 16 }, (_, i) => i * 16),
        channelFetches: [...fetches, ...fetches],
        scriptSize: size,
        scriptFetches: [],
        frame: { greet: "Hello, frame! You've been greeted from C++!", windowTitle: refused },
        frameChannelGreetHere: false,
        fallbackGreet: "Hello, e2e! You've been greeted from C++!",
        fallbackSize: size,
      });
      assert.match(greetWithoutName.rejected, /^invalid args `name` for command `greet`: /);
      assert.notDeepEqual(windowTitle, refused);
      assert.notDeepEqual(fallbackWindowTitle, refused);
      assert.deepEqual(remote, {
        greet: "Hello, remote! You've been greeted from C++!",
        windowTitle: refused,
        fallbackGreet: "Hello, remote! You've been greeted from C++!",
        fallbackWindowTitle: refused,
      });
    },
  },

  // Documents of another origin (B) or site (C) that send their frame towards the start
  // page's origin and leave that navigation pending, stopped or answered 204 are still
  // their own origin's on both transports: as frames inside the start page (whose emit must
  // not reach its listeners) and as the window's page.
  bridge_origin: {
    pages: ["origin_start.html"],
    check([run]) {
      const refused = (command) => ({ rejected: `Command plugin:${command} not allowed by ACL` });
      const expected = {};
      for (const site of ["B", "C"]) {
        for (const state of ["pending", "stopped", "204"]) {
          const here = `${site}-${state}`;
          // While its navigation is pending, the frame's custom-scheme request never leaves it.
          expected[`frame ${here}`] =
            state === "pending"
              ? { scheme: { rejected: "TypeError: Load failed" } }
              : { scheme: refused("window|title"), schemeEmit: refused("event|emit") };
          expected[`frame ${here} heard`] = [];
          expected[`top ${here} scheme`] = refused("window|title");
          expected[`top ${here} channel`] = refused("window|title");
        }
      }
      assert.deepEqual(run.report, expected);
    },
  },

  // A flood of custom-scheme calls with a wrong key: unanswered, and no more than a bound of
  // them kept open by the view (the oldest fail first), each noted once on stderr.
  wrong_key: {
    pages: ["wrong_key.html"],
    check([run]) {
      assert.deepEqual(run.report, {
        outcomes: { failed: 300 - 256, answered: 0 },
        greet: "Hello, still! You've been greeted from C++!",
      });
      const noted = run.stderr.split("\n").filter((line) => line === "dropped a page call that presented a wrong invoke key");
      assert.equal(noted.length, 300);
    },
  },

  // A page of another origin that the window went to frames the start page: what the host
  // evaluates for the start page (its event deliveries and message-channel answers) never
  // runs in that page.
  bridge_framed: {
    pages: ["framing_start.html"],
    check([run]) {
      assert.deepEqual(run.report, { taken: [] });
    },
  },

  // The path family in the program: the separator and delimiter the page script publishes,
  // the user's folders under this run's own data and home folders, and the path rules.
  paths: {
    pages: ["paths.html"],
    env(dataHome) {
      const home = path.join(dataHome, "home");
      const config = path.join(home, ".config");
      fs.mkdirSync(config, { recursive: true });
      // Downloads set up by the user; documents not.
      fs.writeFileSync(path.join(config, "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/My Downloads"\n');
      const runtime = path.join(dataHome, "run");
      fs.mkdirSync(runtime, { mode: 0o700 });
      return { HOME: home, XDG_CONFIG_HOME: config, XDG_RUNTIME_DIR: runtime };
    },
    check([run], { dataHome, program }) {
      assert.deepEqual(run.report, {
        values: { sep: "/", delimiter: ":", attributes: "object", assigned: false, kept: true },
        folders: {
          appData: path.join(dataHome, "com.valdrun.app"),
          appLog: path.join(dataHome, "com.valdrun.app", "logs"),
          home: path.join(dataHome, "home"),
          download: path.join(dataHome, "home", "My Downloads"),
          document: { rejected: "unknown path" },
          runtime: path.join(dataHome, "run"),
          resource: path.join(path.dirname(program), "_up_", "x"),
        },
        operations: {
          extname: "gz",
          basename: "report",
          join: "a/b/c",
          noParent: { rejected: "path does not have a parent" },
          directory24: {
            rejected:
              "invalid args `directory` for command `resolve_directory`: invalid value: 24, expected one of: " +
              Array.from({ length: 23 }, (_, i) => i + 1).join(", "),
          },
        },
      });
    },
  },

  // The program starts while its page's port is closed and shows its own error page; once a
  // server listens there, the page comes by itself within the next attempt's delay (4 s at
  // that point) and its bridge works, and nothing loads it again after that.
  reconnect: {
    pages: ["reconnect.html"],
    startClosed: true,
    async drive({ serveA, progressed, served }) {
      // By now the first load and the first attempt of its own (2 s later) have failed.
      await sleep(3000);
      const opened = await serveA();
      await progressed("greet");
      const waited = performance.now() - opened;
      await sleep(3000);
      return { waited, served: served["/reconnect.html"] };
    },
    check([run]) {
      assert.deepEqual(run.report, { greet: "Hello, back! You've been greeted from C++!" });
      assert.ok(run.driven.waited < 7000, `the page came ${run.driven.waited} ms after the server opened`);
      assert.equal(run.driven.served, 1, "the page loaded again after it was there");
    },
  },

  // The page's process killed under the program: the start page comes back with a working
  // bridge, twice; the third end within the minute leaves the program's page "The page
  // stopped" in its place, which loads nothing by itself, and its Try again (the button has
  // the focus, Return presses it) brings the start page back once more. The first document's
  // close-request listener died with it: the close at the end is not refused.
  crash: {
    pages: ["crash.html"],
    reportTimeoutMs: 60000,
    async drive({ pid, progressed, served }) {
      await progressed("greet 1");
      const killed = [await killWebProcesses(pid)];
      await progressed("greet 2");
      killed.push(await killWebProcesses(pid));
      await progressed("greet 3");
      killed.push(await killWebProcesses(pid));
      // The stopped page is a document of a web process of its own.
      while (webProcesses(pid).length === 0) await sleep(50);
      await sleep(2000);
      const servedWhileStopped = served["/crash.html"];
      const window = await mainWindow(pid);
      await xdotool("windowfocus", "--sync", window);
      let back = false;
      const tried = progressed("greet 4").then(() => (back = true));
      // Until the page has drawn and focused its button, Return does nothing; so it is
      // pressed again until the start page is back.
      while (!back) {
        await xdotool("key", "Return");
        await Promise.race([tried, sleep(500)]);
      }
      return { killed, servedWhileStopped };
    },
    check([run], { progress }) {
      const { killed, servedWhileStopped } = run.driven;
      assert.equal(new Set(killed.flat()).size, killed.flat().length, `one web process per document: ${killed}`);
      assert.equal(servedWhileStopped, 3, "the start page loaded again after the third end");
      const outcomes = Object.fromEntries(Object.entries(progress).map(([key, value]) => [key.split(" ").slice(1).join(" "), value]));
      const greeted = (n) => `Hello, load ${n}! You've been greeted from C++!`;
      assert.deepEqual(outcomes, {
        listen: "number",
        "greet 1": greeted(1),
        "greet 2": greeted(2),
        "greet 3": greeted(3),
        "greet 4": greeted(4),
      });
      assert.deepEqual(run.report, { "greet 4": greeted(4) });
    },
  },

  // Files dragged from another program onto the window with the mouse: the page hears of it
  // through the host's events only, with the files' absolute paths, whatever their names.
  drop: {
    pages: ["drop.html"],
    async drive({ pid, dragSource, progressed }) {
      await progressed("listening");
      const folder = fs.mkdtempSync(path.join(os.tmpdir(), "valdrun drop "));
      const files = ["résumé ünï 日本.txt", "two words.txt"].map((name) => path.join(folder, name));
      for (const file of files) fs.writeFileSync(file, "dropped\n");
      const source = spawn(dragSource, [String(dragFrom[0] - 100), String(dragFrom[1] - 75), ...files], {
        env: { ...process.env, NO_AT_BRIDGE: "1" },
        stdio: ["ignore", "pipe", "inherit"],
      });
      const printed = lines(source);
      try {
        await printed.wait("ready");
        const origin = await windowOrigin(pid);
        const moves = (points) => points.flatMap(([x, y]) => ["mousemove", String(x), String(y), "sleep", "0.15"]);
        await xdotool(
          ...["mousemove", ...dragFrom.map(String), "sleep", "0.2", "mousedown", "1", "sleep", "0.1"],
          ...moves([[dragFrom[0] - 10, dragFrom[1] + 5], [dragFrom[0] - 40, dragFrom[1] + 15], [850, 250]]),
          ...moves(firstPass),
          ...moves([[850, 250], dragFrom]),
          ...moves(secondPass),
          ...["mouseup", "1"],
        );
        await printed.wait("drag ended");
        return { files, origin };
      } finally {
        source.kill();
        fs.rmSync(folder, { recursive: true, force: true });
      }
    },
    check([run]) {
      const { files, origin } = run.driven;
      const at = ([x, y]) => ({ x: x - origin.x, y: y - origin.y });
      const { host, own } = run.report;
      assert.deepEqual(own, [], "the page's own drag and drop handlers saw the drag");
      // Consecutive overs are one step of the sequence.
      const steps = host.map((e) => e.event).filter((name, i, all) => name !== all[i - 1]);
      assert.deepEqual(steps, [
        "host://drag-enter",
        "host://drag-over",
        "host://drag-leave",
        "host://drag-enter",
        "host://drag-over",
        "host://drag-drop",
      ]);
      const within = (pass) => pass.map(at).map((p) => JSON.stringify(p));
      const secondEnter = host.findLastIndex((e) => e.event === "host://drag-enter");
      for (const [i, { event, payload }] of host.entries()) {
        const pass = i < secondEnter ? firstPass : secondPass;
        if (event === "host://drag-leave") {
          assert.equal(payload, null);
          continue;
        }
        assert.ok(within(pass).includes(JSON.stringify(payload.position)), `${event} at ${JSON.stringify(payload)}`);
        if (event === "host://drag-over") assert.deepEqual(Object.keys(payload), ["position"]);
        else assert.deepEqual(payload.paths, files);
      }
      assert.deepEqual(host.at(-1).payload.position, at(secondPass.at(-1)));
    },
  },

  // A page that listened for its window's close request and then went to another document
  // leaves nothing behind: the user's close ends the program.
  close_navigate: {
    pages: ["close_navigate.html"],
    check([run], { progress }) {
      assert.deepEqual(Object.entries(progress).filter(([key]) => key.endsWith(" listen")).map(([, v]) => v), [
        "number",
      ]);
      assert.deepEqual(run.report, {});
    },
  },

  // While the live document listens, the close request reaches it and the window stays open.
  close_vetoed: {
    pages: ["close_vetoed.html"],
    vetoedUntil: "closeRequested",
    check([run], { progress }) {
      assert.deepEqual(run.report, { listen: "number" });
      const seen = Object.entries(progress).filter(([key]) => key.endsWith(" closeRequested"));
      assert.deepEqual(seen.map(([, v]) => v), ["host://close-requested"]);
    },
  },

  // Native menus used as a person would: the keyboard walks the menu bar (F10, arrows,
  // Enter) into a plain item, a check item with its own channel and a nested submenu; an
  // accelerator chooses its item; a context menu popped up at a logical point is chosen
  // from, and another is dismissed with Escape; one popped up without a point opens at the
  // pointer and is clicked, and with the pointer off the window in the middle of the client
  // area; the menu's Close item ends the run, tearing the menus down with
  // no GTK critical (each would end the program).
  menus: {
    pages: ["menus.html"],
    reportTimeoutMs: 60000,
    env: () => ({ G_DEBUG: "fatal-criticals" }),
    async drive({ pid, progressed }) {
      const built = await progressed("built");
      const window = await mainWindow(pid);
      await xdotool("windowfocus", "--sync", window);
      const chosen = async (n, ...keys) => {
        await typeKeys(...keys);
        return progressed("click " + n);
      };
      await chosen(1, "F10", "Down", "Return");
      await chosen(2, "F10", "Down", "Down", "Return");
      await chosen(3, "F10", "Down", "Down", "Down", "Right", "Return");
      await chosen(4, "ctrl+shift+o");
      await progressed("popup 1");
      await chosen(5, "Down", "Return");
      await progressed("popup 2");
      // The context menu holds the keyboard until Escape closes it.
      await chosen(6, "Escape", "ctrl+shift+o");
      const origin = await windowOrigin(pid);
      const pointer = { x: origin.x + 300, y: origin.y + 200 };
      await xdotool("mousemove", String(pointer.x), String(pointer.y));
      await chosen(7, "ctrl+shift+o");
      await progressed("popup 3");
      await sleep(300);
      // The menu's corner is at the pointer, so its first item lies just below and right.
      await xdotool("mousemove", String(pointer.x + 20), String(pointer.y + 8));
      await sleep(200);
      await xdotool("click", "1");
      await progressed("click 8");
      // Off the window, a menu without a point opens in the middle of the client area, which
      // starts below the menu bar.
      await xdotool("mousemove", String(origin.x + 1000), String(origin.y + 700));
      await chosen(9, "ctrl+shift+o");
      await progressed("popup 4");
      await sleep(300);
      const bar = 600 - built.inner.height;
      const middle = { x: origin.x + 400, y: origin.y + bar + Math.floor(built.inner.height / 2) };
      await xdotool("mousemove", String(middle.x + 20), String(middle.y + 8));
      await sleep(200);
      await xdotool("click", "1");
      await progressed("click 10");
    },
    async close() {
      await typeKeys("F10", "Up", "Return");
    },
    check([run]) {
      const { built, muted, ...rest } = run.report;
      assert.equal(built.id, "1007");
      assert.equal(built.inner.width, 800);
      assert.ok(built.inner.height < 600 && built.inner.height > 500, `client area below the menu bar: ${built.inner.height}`);
      assert.deepEqual(muted, ["Check", true, "&Mute_all"]);
      assert.deepEqual(rest, {
        "click 1": ["open", "open"],
        "click 2": ["mute", "mute"],
        "click 3": ["deep", "deep"],
        "click 4": ["open", "open"],
        "popup 1": null,
        "click 5": ["context", "reload"],
        "popup 2": null,
        "click 6": ["open", "open"],
        "click 7": ["open", "open"],
        "popup 3": null,
        "click 8": ["context", "reload"],
        "click 9": ["open", "open"],
        "popup 4": null,
        "click 10": ["context", "reload"],
      });
    },
  },

  // What a streamed game needs of the program, used as a player would. The application's
  // own page asks for the microphone (the engine's stand-in device) and gets it once the
  // player clicks Allow in the dialog; the choice holds in the next run without a dialog, and
  // a page of another origin is refused without one. A paste from another program is asked
  // for the same way. Pointer lock follows a click, and Escape ends it. Ctrl with minus,
  // equals, 0 and the wheel reach the page and zoom nothing. H.264 plays through Media
  // Source Extensions and decodes through WebCodecs.
  gaming: {
    pages: ["gaming.html", "gaming_again.html"],
    reportTimeoutMs: 60000,
    env: () => ({ VALDRUN_E2E_MOCK_CAPTURE: "1" }),
    files: (dataHome) => h264Clips(path.join(dataHome, "media")),
    async drive({ pid, page, dragSource, progressed }) {
      const window = await mainWindow(pid);
      const { x, y } = await windowOrigin(pid);
      const center = [String(x + 400), String(y + 300)];
      if (page === "gaming_again.html") {
        // Watched until the other origin's page has had its answer.
        const seen = new Set();
        let done = false;
        const answered = progressed("micRemote").then(() => (done = true));
        while (!done) {
          for (const dialog of await dialogs(pid)) seen.add(dialog.title);
          await Promise.race([answered, sleep(100)]);
        }
        return { dialogs: [...seen] };
      }
      await progressed("micAsking");
      const micDialog = await allowInDialog(pid);
      await progressed("mic");

      await progressed("keysReady");
      await xdotool("windowfocus", "--sync", window);
      await xdotool("mousemove", ...center);
      await typeKeys("ctrl+minus", "ctrl+equal", "ctrl+0");
      await xdotool("keydown", "ctrl", "click", "4", "click", "5", "keyup", "ctrl");
      await progressed("keys");

      const owner = spawn(path.join(path.dirname(dragSource), "clipboard_owner"), ["pasted by another program"], {
        env: { ...process.env, NO_AT_BRIDGE: "1" },
        stdio: ["ignore", "pipe", "inherit"],
      });
      try {
        await lines(owner).wait("ready");
        await progressed("pasteReady");
        await xdotool("mousemove", ...center, "click", "1");
        const pasteDialog = await allowInDialog(pid);
        await progressed("paste");

        await progressed("lockReady");
        await xdotool("mousemove", ...center, "click", "1");
        await progressed("pointerLock");
        // The engine keeps a locked pointer in place by warping it back, and a move that
        // lands between its warps can be folded away; so the mouse keeps moving, a step at a
        // time, until the page has seen at least (40, 30) of it.
        let seen = false;
        const moved = progressed("moved").then(() => (seen = true));
        for (let step = 0; step < 200 && !seen; step++) {
          await xdotool("mousemove_relative", "--", "4", "3");
          await sleep(20);
        }
        await moved;
        await typeKeys("Escape");
        return { micDialog, pasteDialog };
      } finally {
        owner.kill();
      }
    },
    check([first, second], { a }) {
      assert.deepEqual(first.driven, { micDialog: `Microphone for ${a}`, pasteDialog: `Clipboard for ${a}` });
      const { keys, moved, mse, webCodecs, ...rest } = first.report;
      assert.deepEqual(rest, {
        engine: {
          mediaSource: "function",
          getUserMedia: "function",
          // Debian 12's engine is built without WebRTC, whatever the setting says.
          peerConnection: "undefined",
          keySystems: "undefined",
          webgl2: true,
          videoDecoder: "function",
        },
        micBefore: "prompt",
        micAsking: true,
        mic: { kind: "audio", live: true, sound: true },
        micAfter: "granted",
        keysReady: keys.zoomBefore,
        pasteReady: true,
        paste: "pasted by another program",
        lockReady: true,
        pointerLock: { request: "ok", locked: true },
        released: true,
      });
      assert.deepEqual(keys.pressed, ["ctrl+-", "ctrl+=", "ctrl+0"]);
      assert.deepEqual(keys.wheel, ["ctrl+-1", "ctrl+1"]);
      assert.deepEqual(keys.zoomAfter, keys.zoomBefore);
      assert.ok(moved[0] >= 40 && moved[1] >= 30, `pointer-lock movement ${moved}`);
      assert.deepEqual(mse, { supported: true, size: [320, 240], moved: true });
      assert.deepEqual(webCodecs, { supported: true, units: 60, frames: 60, size: [320, 240] });

      assert.deepEqual(second.driven, { dialogs: [] });
      assert.deepEqual(second.report, {
        local: { micStateRemembered: "granted", micRemembered: "audio" },
        micStateRemote: "denied",
        micRemote: { rejected: "NotAllowedError: The request is not allowed by the user agent or the platform in the current context, possibly because the user denied permission." },
      });
    },
  },

  // Menus at each bound a page may build leave the window answering: the timings (ms) are
  // printed, not held to a clock; one past each bound is refused with its text.
  menu_limits: {
    pages: ["menu_limits.html"],
    reportTimeoutMs: 120000,
    env: () => ({ G_DEBUG: "fatal-criticals" }),
    // The last context menu holds the pointer and keyboard, and GTK keeps a close request
    // from the window while it does.
    async drive({ progressed }) {
      await progressed("refused");
      await typeKeys("Escape");
    },
    check([run]) {
      const { refused, ...timings } = run.report;
      for (const [name, steps] of Object.entries(timings)) {
        console.log(`${name}: ${Object.entries(steps).map(([step, ms]) => `${step} ${ms} ms`).join(", ")}`);
        for (const ms of Object.values(steps)) assert.equal(typeof ms, "number", `${name}: ${JSON.stringify(steps)}`);
      }
      assert.deepEqual(refused, [
        "menu error: menus nest at most 32 levels deep",
        "menu error: a menu holds at most 1000 items",
        "menu error: a menu item's text is at most 1024 bytes long, not 1025",
        "menu error: a menu holds at most 5000 items in all, counting those of its submenus",
      ]);
    },
  },

  // 10,000 concurrent calls of greet and of an emission on each transport: each answered
  // exactly once and with its own answer, each emission heard once.
  load: {
    pages: ["load.html"],
    reportTimeoutMs: 240000,
    check([run]) {
      const want = { greetRight: 10000, emitRight: 10000, answers: 20000, heard: 10000 };
      for (const transport of ["scheme", "channel"]) {
        const { seconds, ...counts } = run.report[transport];
        console.log(`${transport}: 20,000 calls in ${seconds} s`);
        assert.deepEqual(counts, want, transport);
      }
    },
  },
};
