// Debian's chromium, headless, driven over its DevTools protocol on a pipe (fds 3 and 4:
// one JSON message per NUL-terminated chunk), with flat sessions for attached targets.
import { spawn } from "node:child_process";
import { EventEmitter } from "node:events";

export class Browser extends EventEmitter {
  constructor(child) {
    super();
    this.child = child;
    this.next = 1;
    this.pending = new Map();
    this.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(signal ?? code)));
    this.exited.then(() => {
      for (const { reject, method } of this.pending.values()) reject(new Error(`${method}: the browser ended`));
      this.pending.clear();
      this.emit("exit");
    });
    let partial = Buffer.alloc(0);
    child.stdio[4].on("data", (chunk) => {
      partial = Buffer.concat([partial, chunk]);
      for (let end; (end = partial.indexOf(0)) >= 0; ) {
        const message = JSON.parse(partial.subarray(0, end).toString("utf8"));
        partial = partial.subarray(end + 1);
        this.receive(message);
      }
    });
  }

  receive(message) {
    if (message.id !== undefined) {
      const waiting = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (!waiting) return;
      if (message.error) waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
      else waiting.resolve(message.result);
      return;
    }
    this.emit("event", message.sessionId, message.method, message.params);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.next++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.child.stdio[3].write(JSON.stringify(message) + "\0");
    });
  }

  kill() {
    this.child.kill("SIGKILL");
  }
}

// Chromium merges no repeated feature switches: the last one wins, so the lists are joined.
export function browserArguments(given, own) {
  const features = { "--enable-features": [], "--disable-features": [] };
  const rest = [];
  for (const arg of [...own, ...given]) {
    const [name, value] = arg.split(/=(.*)/s);
    if (name in features) features[name].push(...value.split(",").filter(Boolean));
    else rest.push(arg);
  }
  for (const [name, list] of Object.entries(features)) if (list.length) rest.push(`${name}=${list.join(",")}`);
  return rest;
}

export function launch({ args = [], userDataDir }) {
  const own = [
    "--headless",
    "--remote-debugging-pipe",
    `--user-data-dir=${userDataDir}`,
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--use-mock-keychain",
    "--password-store=basic",
    "--mute-audio",
    // The machine has no microphone or camera: the engine's own stand-in devices.
    "--use-fake-device-for-media-stream",
    // One renderer holds every frame, so one session reaches them all (scripts, bindings,
    // requests), as the runtime reaches every frame of its page.
    "--disable-site-isolation-trials",
    "--disable-features=IsolateOrigins,site-per-process,Translate,MediaRouter",
    ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
    "about:blank",
  ];
  const child = spawn("chromium", browserArguments(args, own), {
    stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"],
    detached: false,
  });
  child.stderr.on("data", () => {});
  return new Browser(child);
}
