"use strict";
// The registration, removal and emission scripts the host generates, run against the page's
// dispatch function in the fake window: the store they fill is the one dispatch reads.
// Usage: EVENT_SCRIPTS_PROBE=<path to event_scripts_probe> node --test host_event_scripts_test.js
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const { makePage, plain } = require("./harness");

const PROBE = process.env.EVENT_SCRIPTS_PROBE;

// The host's scripts for a list of steps, in one run of the probe.
function hostScripts(...steps) {
  const output = execFileSync(PROBE, { input: steps.map((step) => JSON.stringify(step)).join("\n") + "\n" });
  return output.toString("utf8").trim().split("\n").map((line) => JSON.parse(line));
}

test("registered listeners receive one shared event object, each call with its own id", { skip: !PROBE }, () => {
  const page = makePage({ ids: [11, 12, 13] });
  const calls = [];
  const handler = (name) => page.internals().transformCallback((event) => calls.push([name, event, event.id]), false);
  assert.equal(handler("first"), 11);
  assert.equal(handler("second"), 12);
  const name = "host://drag-drop";
  const payload = { paths: ["/tmp/\u00e9 a.png"], position: { x: 1.5, y: 2 } };
  for (const script of hostScripts(
    ["listen", name, { kind: "Webview", label: "main" }, 0, 11],
    ["listen", name, { kind: "Any" }, 1, 12],
    ["listen", "other", { kind: "Any" }, 2, 11],
    ["listen", name, { kind: "Any" }, 3, 99],
    ["emit", name, payload, [0, 1, 2, 3]],
  )) {
    page.eval(script);
  }

  assert.deepEqual(
    calls.map(([who, , id]) => [who, id]),
    [["first", 0], ["second", 1]],
    "ids of other names and a handler the page never registered are skipped",
  );
  const [[, event], [, again]] = calls;
  assert.equal(event, again);
  assert.deepEqual(plain(event), { event: name, payload, id: 1 });
  // Pages that print or compare the object see its members in this order.
  assert.equal(JSON.stringify(event), JSON.stringify({ event: name, payload, id: 1 }));

  const store = page.window.__internal_unstable_listeners_object_id__;
  assert.equal(Object.getPrototypeOf(store), null);
  assert.equal(Object.getPrototypeOf(store[name]), null);
  assert.deepEqual(Object.keys(store[name][0]), ["target", "handler"]);
  assert.deepEqual(plain(store[name][0].target), { kind: "Webview", label: "main" });
  assert.equal(Object.getOwnPropertyDescriptor(store[name], 0).configurable, true);
});

test("removal leaves the other listeners, and is harmless where nothing was registered", { skip: !PROBE }, () => {
  const page = makePage({ ids: [21] });
  const ids = [];
  page.internals().transformCallback((event) => ids.push(event.id), false);
  const [unknown, listenA, listenB, removeA, emit, removeAgain] = hostScripts(
    ["unlisten", "never", 5],
    ["listen", "\u30a4\u30d9\u30f3\u30c8", { kind: "App" }, 4, 21],
    ["listen", "\u30a4\u30d9\u30f3\u30c8", { kind: "App" }, 5, 21],
    ["unlisten", "\u30a4\u30d9\u30f3\u30c8", 4],
    ["emit", "\u30a4\u30d9\u30f3\u30c8", null, [4, 5]],
    ["unlisten", "\u30a4\u30d9\u30f3\u30c8", 4],
  );
  assert.doesNotThrow(() => page.eval(unknown), "no store yet");
  for (const script of [listenA, listenB, removeA, emit, removeAgain]) page.eval(script);
  assert.deepEqual(ids, [5]);
});

test("an emission before any registration and a name like __proto__ do nothing wrong", { skip: !PROBE }, () => {
  const page = makePage({ ids: [31] });
  const seen = [];
  page.internals().transformCallback((event) => seen.push(plain(event)), false);
  const [early, listen, emit] = hostScripts(
    ["emit", "__proto__", { a: 1 }, [0]],
    ["listen", "__proto__", { kind: "Any" }, 0, 31],
    ["emit", "__proto__", [1, "x"], [0]],
  );
  assert.doesNotThrow(() => page.eval(early));
  page.eval(listen);
  page.eval(emit);
  assert.deepEqual(seen, [{ event: "__proto__", payload: [1, "x"], id: 0 }]);
});

test("a __proto__ key arrives as an own member, in event payloads and in callback values", { skip: !PROBE }, () => {
  const page = makePage({ ids: [41, 42] });
  const seen = [];
  page.internals().transformCallback((value) => seen.push(value), false);
  page.internals().transformCallback((value) => seen.push(value), false);
  // Written as JSON texts: an object literal here would lose the key the same way.
  const value = JSON.parse('{"__proto__":{"polluted":true},"list":[{"__proto__":[1]}],"line":"a\\nb\'c"}');
  const escaped = JSON.parse('{"__pro\\u0074o__":"x"}');
  for (const script of hostScripts(
    ["listen", "e", { kind: "Any" }, 0, 41],
    ["emit", "e", value, [0]],
    ["emit", "e", escaped, [0]],
    ["callback", 42, value],
    ["callback", 42, [escaped]],
  )) {
    page.eval(script);
  }
  const [first, second, third, fourth] = seen;
  for (const got of [first.payload, third]) {
    assert.ok(Object.hasOwn(got, "__proto__"));
    assert.equal(got.polluted, undefined, "the key did not become the prototype");
    assert.ok(Object.hasOwn(got.list[0], "__proto__"));
    assert.equal(JSON.stringify(got), JSON.stringify(value));
  }
  assert.equal(JSON.stringify(second.payload), '{"__proto__":"x"}');
  assert.equal(JSON.stringify(fourth), '[{"__proto__":"x"}]');
});
