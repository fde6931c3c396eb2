"use strict";
// A small fake browser window in which the real page scripts run: the host's placeholders
// are filled the way the host fills them, and fetch, the message channel, timers, random ids
// and the console are recorded or driven by the test.

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const crypto = require("node:crypto");

const SCRIPT_DIR = path.resolve(__dirname, "../../../src/bridge/scripts");

const TEST_VALUES = Object.freeze({
  INVOKE_KEY: "k3Y'w/x\\q\"z0!pV#7^aM",
  OS_NAME: "linux",
  FETCH_CHANNEL_DATA_COMMAND: "plugin:__HOST_CHANNEL__|fetch",
  WINDOW_LABEL: "main",
  WEBVIEW_LABEL: "main",
});

// Which placeholders the host fills in which script.
const PLACEHOLDERS = Object.freeze({
  "bootstrap.js": [],
  "transport.js": ["INVOKE_KEY", "OS_NAME", "FETCH_CHANNEL_DATA_COMMAND"],
  "metadata.js": ["WINDOW_LABEL", "WEBVIEW_LABEL"],
  "freeze_prototype.js": [],
  "pattern.js": [],
  "pattern_dispatch.js": [],
  "core.js": ["OS_NAME"],
  "event.js": [],
});

const CORE_PIECES = ["pattern.js", "pattern_dispatch.js", "core.js", "event.js"];

function rawSource(name) {
  return fs.readFileSync(path.join(SCRIPT_DIR, name), "utf8");
}

// Textual replacement by a JSON string literal, as the host does it.
function source(name, values = TEST_VALUES) {
  let text = rawSource(name);
  for (const key of PLACEHOLDERS[name]) {
    text = text.split(`__TEMPLATE_${key}__`).join(JSON.stringify(values[key]));
  }
  return text;
}

function coreBundle(values, { freezePrototype = false } = {}) {
  const pieces = freezePrototype ? ["freeze_prototype.js", ...CORE_PIECES] : CORE_PIECES;
  return pieces.map((name) => source(name, values)).join("");
}

// The host's installation order.
function documentScripts(values = TEST_VALUES, options = {}) {
  return [
    ["bootstrap.js", source("bootstrap.js", values)],
    ["transport.js", source("transport.js", values)],
    ["metadata.js", source("metadata.js", values)],
    ["core bundle", coreBundle(values, options)],
  ];
}

// A response as the host's custom-scheme handler sends it; `null` leaves a header out.
function reply({ body = "", contentType = null, hostResponse = "ok", status = 200 } = {}) {
  const headers = new Headers({ "Access-Control-Allow-Origin": "*" });
  if (contentType !== null) headers.set("Content-Type", contentType);
  if (hostResponse !== null) headers.set("Host-Response", hostResponse);
  const bytes = typeof body === "string" ? new TextEncoder().encode(body) : Uint8Array.from(body);
  return {
    status,
    headers,
    json: async () => JSON.parse(new TextDecoder().decode(bytes)),
    text: async () => new TextDecoder().decode(bytes),
    arrayBuffer: async () => bytes.slice().buffer,
  };
}

const json = (value) => reply({ body: JSON.stringify(value), contentType: "application/json" });

// Options: `values` (placeholder values), `scripts` (false: install nothing), `freezePrototype`,
// `ipc` (false: no `window.ipc`), `fetch` (false: no `window.fetch`), `ids` (callback ids to
// hand out, in order).
function makePage(options = {}) {
  const values = { ...TEST_VALUES, ...(options.values || {}) };
  const page = {
    values,
    requests: [],
    messages: [],
    logs: [],
    intervals: new Map(),
    clock: 0,
    // Decides the answer to every fetch; may return a response, a promise, or throw.
    onFetch: () => json(null),
  };
  let nextTimer = 1;
  const ids = options.ids ? [...options.ids] : null;
  const capture = (level) => (...args) => page.logs.push({ level, args });

  const sandbox = {
    console: { log: capture("log"), warn: capture("warn"), error: capture("error") },
    crypto: {
      getRandomValues(array) {
        for (let i = 0; i < array.length; i += 1) {
          array[i] = ids && ids.length ? ids.shift() : crypto.randomBytes(4).readUInt32LE(0);
        }
        return array;
      },
    },
    fetch(url, init = {}) {
      const request = { url, method: init.method, headers: new Headers(init.headers), body: init.body };
      page.requests.push(request);
      return Promise.resolve(page.onFetch(request));
    },
    setInterval(fn, ms) {
      const id = nextTimer++;
      page.intervals.set(id, { fn, ms, due: page.clock + ms });
      return id;
    },
    clearInterval(id) {
      page.intervals.delete(id);
    },
    Headers,
  };
  if (options.fetch === false) delete sandbox.fetch;
  const context = vm.createContext(sandbox);
  page.window = vm.runInContext("globalThis.window = globalThis", context);
  if (options.ipc !== false) {
    page.window.ipc = Object.freeze({ postMessage: (text) => page.messages.push(text) });
  }

  page.load = (name, text = source(name, values)) => vm.runInContext(text, context, { filename: name });
  page.eval = (code) => vm.runInContext(code, context);
  page.internals = () => page.window.__HOST_INTERNALS__;
  page.warnings = () => page.logs.filter((entry) => entry.level === "warn");
  page.sentMessages = () => page.messages.map((text) => JSON.parse(text));
  // Moves the fake clock, running every interval that falls due on the way.
  page.advance = (ms) => {
    const end = page.clock + ms;
    for (;;) {
      let next = null;
      for (const [id, timer] of page.intervals) {
        if (timer.due <= end && (next === null || timer.due < next[1].due)) next = [id, timer];
      }
      if (next === null) break;
      page.clock = next[1].due;
      next[1].due += next[1].ms;
      next[1].fn();
    }
    page.clock = end;
  };

  if (options.scripts !== false) {
    for (const [name, text] of documentScripts(values, options)) page.load(name, text);
  }
  return page;
}

// Lets every pending promise chain in the page run to its end.
async function settle() {
  for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

// Values from the page's realm compared structurally, whatever their prototypes.
const plain = (value) => JSON.parse(JSON.stringify(value));

module.exports = {
  TEST_VALUES,
  PLACEHOLDERS,
  CORE_PIECES,
  rawSource,
  source,
  coreBundle,
  documentScripts,
  makePage,
  reply,
  json,
  settle,
  plain,
};
