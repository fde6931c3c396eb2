"use strict";
// The page's own library (demo/lib/host.js) over the installed bridge: channels and events.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { makePage, json, settle } = require("./harness");

const LIBRARY = path.resolve(__dirname, "../../../demo/lib/host.js");

let library;
test.before(async () => {
  // An ES module outside any package: loaded from its text so no package.json is needed.
  const text = fs.readFileSync(LIBRARY, "utf8");
  library = await import("data:text/javascript," + encodeURIComponent(text));
});

// The library reads the page's `window`; point it at a fresh fake page.
function pageWithLibrary(options) {
  const page = makePage(options);
  globalThis.window = page.window;
  return page;
}

// Each request as [invocation name, payload].
const bodies = (page) =>
  page.requests.map((r) => [decodeURIComponent(r.url.split("/").pop()), JSON.parse(r.body)]);

test("a channel is a kept callback that travels as its reference", async () => {
  const page = pageWithLibrary({ ids: [77] });
  const channel = new library.Channel();
  assert.equal(channel.id, 77);
  assert.equal(channel.__HOST_CHANNEL_MARKER__, true);
  assert.equal(JSON.stringify(channel), '"__CHANNEL__:77"');

  const seen = [];
  channel.onmessage = (message) => seen.push(message);
  page.window._77({ message: "a", id: 0 });
  page.window._77({ message: "b", id: 1 });
  assert.deepEqual(seen, ["a", "b"]);
  assert.equal(typeof page.window._77, "function", "the callback outlives its calls");

  await library.invoke("plugin:menu|new", { items: [{ action: channel }] });
  assert.deepEqual(bodies(page), [["plugin:menu|new", { items: [{ action: "__CHANNEL__:77" }] }]]);
});

test("channel messages reach onmessage in index order", async (t) => {
  // 0 .. n-1, and what onmessage has seen after each of them arrived in order.
  const upTo = (n) => Array.from({ length: n }, (_, i) => i);
  const inOrder = (n) => upTo(n).map((i) => upTo(i + 1));
  const cases = [
    // [label, indexes in arrival order, what onmessage has seen after each arrival]
    ["0, 2, 1", [0, 2, 1], [[0], [0], [0, 1, 2]]],
    ["10 waiting after 8, then 9", [...upTo(9), 10, 9], [...inOrder(9), upTo(9), upTo(11)]],
    ["10 and 9 waiting before 8", [...upTo(8), 10, 9, 8], [...inOrder(8), upTo(8), upTo(8), upTo(11)]],
  ];
  for (const [label, arrivals, expected] of cases) {
    await t.test(label, () => {
      const page = pageWithLibrary();
      const seen = [];
      const channel = new library.Channel((message) => seen.push(message));
      const after = arrivals.map((index) => {
        page.window[`_${channel.id}`]({ message: index, id: index });
        return [...seen];
      });
      assert.deepEqual(after, expected);
    });
  }
});

test("values whose fetches finish in reverse order are still handed over in send order", async () => {
  const page = pageWithLibrary();
  const seen = [];
  const channel = new library.Channel((message) => seen.push(message));
  const answers = new Map();
  page.onFetch = (request) => {
    const dataId = request.headers.get("Host-Channel-Id");
    return new Promise((resolve) => answers.set(dataId, () => resolve(json(`value ${dataId}`))));
  };

  // What the host's page-channel delivery script does for data ids 40 and 41.
  for (const [dataId, index] of [["40", 0], ["41", 1]]) {
    page.eval(`window.__HOST_INTERNALS__
      .invoke("plugin:__HOST_CHANNEL__|fetch", null, { headers: { "Host-Channel-Id": "${dataId}" } })
      .then((response) => window["_${channel.id}"]({ message: response, id: ${index} }), console.error)`);
  }
  answers.get("41")();
  await settle();
  assert.deepEqual(seen, []);
  answers.get("40")();
  await settle();
  assert.deepEqual(seen, ["value 40", "value 41"]);
});

test("listen, once, emit and emitTo use the event commands as the host expects", async () => {
  const page = pageWithLibrary({ ids: [100, 1, 2, 101, 3, 4, 102, 5, 6] });
  let nextListener = 7;
  page.onFetch = (request) => json(request.url.endsWith("listen") ? nextListener++ : null);

  const heard = [];
  const stop = await library.listen("tick", (eventData) => heard.push(eventData.payload));
  await library.listen("tock", () => {}, { target: "main" });
  await library.listen("tuck", () => {}, { target: { kind: "Window", label: "main" } });
  assert.deepEqual(bodies(page), [
    ["plugin:event|listen", { event: "tick", target: { kind: "Any" }, handler: 100 }],
    ["plugin:event|listen", { event: "tock", target: { kind: "AnyLabel", label: "main" }, handler: 101 }],
    ["plugin:event|listen", { event: "tuck", target: { kind: "Window", label: "main" }, handler: 102 }],
  ]);
  assert.equal(typeof page.window._100, "function");
  page.window._100({ event: "tick", payload: 1, id: 7 });
  page.window._100({ event: "tick", payload: 2, id: 7 });
  assert.deepEqual(heard, [1, 2], "a listener's callback stays for every event");

  page.requests.length = 0;
  await stop();
  assert.deepEqual(bodies(page), [["plugin:event|unlisten", { event: "tick", eventId: 7 }]]);
  assert.equal(page.window._100, undefined);

  page.requests.length = 0;
  await library.emit("ping", { n: 1 });
  await library.emitTo("main", "ping");
  await library.emitTo({ kind: "App" }, "ping", [1]);
  assert.deepEqual(bodies(page), [
    ["plugin:event|emit", { event: "ping", payload: { n: 1 } }],
    ["plugin:event|emit_to", { target: { kind: "AnyLabel", label: "main" }, event: "ping" }],
    ["plugin:event|emit_to", { target: { kind: "App" }, event: "ping", payload: [1] }],
  ]);
});

test("once unlistens by the delivered id before its handler runs, and runs it only once", async () => {
  const page = pageWithLibrary({ ids: [200, 1, 2] });
  page.onFetch = (request) => json(request.url.endsWith("listen") ? 31 : null);
  const order = [];
  await library.once("boot", (eventData) => order.push(["handler", eventData.id, page.requests.length]));
  assert.equal(page.requests.length, 1);

  page.window._200({ event: "boot", payload: null, id: 31 });
  page.window._200({ event: "boot", payload: null, id: 31 });
  assert.deepEqual(order, [["handler", 31, 2]], "the unlisten call was made before the handler ran");
  await settle();
  assert.deepEqual(bodies(page)[1], ["plugin:event|unlisten", { event: "boot", eventId: 31 }]);
  assert.equal(page.window._200, undefined);
});
