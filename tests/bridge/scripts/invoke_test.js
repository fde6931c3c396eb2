"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { TEST_VALUES, makePage, reply, json, settle, plain } = require("./harness");

const JSON_TYPE = "application/json";
const FALLBACK_WARNING = "IPC custom protocol failed, Host will now use the postMessage interface instead";

const ownCallbacks = (page) => Object.getOwnPropertyNames(page.window).filter((name) => /^_\d+$/.test(name));

test("transformCallback: once callbacks remove themselves, others stay", () => {
  const page = makePage({ ids: [7, 8, 9, 8, 9] });
  const { transformCallback } = page.internals();
  const seen = [];

  assert.equal(transformCallback((value) => (seen.push(["once", value]), "r1"), true), 7);
  assert.equal(transformCallback((value) => (seen.push(["kept", value]), "r2"), false), 8);
  assert.equal(transformCallback(undefined, true), 9);

  assert.equal(page.window._7("a"), "r1");
  assert.equal(page.window._7, undefined);
  assert.equal(page.window._8("b"), "r2");
  assert.equal(page.window._8("c"), "r2");
  assert.equal(typeof page.window._8, "function");
  assert.equal(page.window._9("ignored"), undefined);
  assert.deepEqual(seen, [["once", "a"], ["kept", "b"], ["kept", "c"]]);

  // An id still in use is drawn again, so no call's answer reaches another; a freed one
  // may come back.
  assert.equal(transformCallback(() => "newer", false), 9);
  assert.equal(page.window._8("d"), "r2");
  assert.equal(page.window._9(), "newer");
});

test("invoke settles once and removes both callbacks of the pair", async () => {
  const page = makePage({ ids: [1, 2, 3, 4] });
  const { invoke } = page.internals();
  page.onFetch = (request) =>
    request.url.endsWith("fail")
      ? reply({ body: '"nope"', contentType: "application/json", hostResponse: "error" })
      : json({ ok: true });

  assert.deepEqual(plain(await invoke("plugin:x|ok")), { ok: true });
  await assert.rejects(invoke("plugin:x|fail"), (reason) => reason === "nope");
  assert.deepEqual(ownCallbacks(page), []);
  assert.deepEqual(
    page.requests.map((r) => [r.headers.get("Host-Callback"), r.headers.get("Host-Error")]),
    [["1", "2"], ["3", "4"]],
  );
});

test("calls made before the pattern's ipc exists wait, then go out in order", async () => {
  const page = makePage({ scripts: false });
  for (const name of ["bootstrap.js", "transport.js", "metadata.js", "pattern.js", "core.js", "event.js"]) {
    page.load(name);
  }
  const { invoke } = page.internals();
  const answers = [invoke("first"), invoke("second"), invoke("third")];
  assert.equal(page.intervals.size, 1, "one check for the whole queue");
  assert.equal([...page.intervals.values()][0].ms, 50);

  page.advance(200);
  assert.equal(page.requests.length, 0);

  page.load("pattern_dispatch.js");
  page.advance(49);
  assert.equal(page.requests.length, 0);
  page.advance(1);
  assert.deepEqual(
    page.requests.map((r) => r.url),
    ["ipc://localhost/first", "ipc://localhost/second", "ipc://localhost/third"],
  );
  assert.equal(page.intervals.size, 0, "the check stops");
  await Promise.all(answers);

  // With ipc present a call goes out at once and starts no check.
  invoke("fourth");
  assert.equal(page.requests.length, 4);
  assert.equal(page.intervals.size, 0);
});

test("payload encoding on the custom scheme", async (t) => {
  const page = makePage();
  const { invoke } = page.internals();
  // [label, payload arguments as page code, JSON body]
  const encodings = [
    ["omitted payload", [], "{}"],
    ["null", ["null"], "null"],
    ["Map", ["new Map([['a', 1], ['b', new Map([['c', [2]]])]])"], '{"a":1,"b":{"c":[2]}}'],
    ["nested Uint8Array", ["({ data: new Uint8Array([0, 255, 7]) })"], '{"data":[0,255,7]}'],
    ["nested ArrayBuffer", ["({ buffer: new Uint8Array([1, 2]).buffer })"], '{"buffer":[1,2]}'],
    [
      "channel marker, with a numeric id only",
      ["({ a: { __HOST_CHANNEL_MARKER__: true, id: 42 }, b: { __HOST_CHANNEL_MARKER__: true, id: '42' } })"],
      '{"a":"__CHANNEL__:42","b":{"__HOST_CHANNEL_MARKER__":true,"id":"42"}}',
    ],
    ["nested other typed array", ["({ v: new Int8Array([-1]) })"], '{"v":{"0":-1}}'],
    // Flat objects skip the replacer; these must still get it.
    ["flat object", ["({ s: 'x', n: 1.5, b: false, z: null, u: undefined, f() {} })"], '{"s":"x","n":1.5,"b":false,"z":null}'],
    ["object without a prototype", ["Object.assign(Object.create(null), { a: 1 })"], '{"a":1}'],
    ["channel marker as the payload", ["({ __HOST_CHANNEL_MARKER__: true, id: 7 })"], '"__CHANNEL__:7"'],
    ["toJSON giving a Map", ["({ toJSON: () => new Map([['k', 2]]) })"], '{"k":2}'],
    ["string", ["'text'"], '"text"'],
    ["plain nesting", ["({ a: [1, [2, { b: 'c' }]], o: { p: null } })"], '{"a":[1,[2,{"b":"c"}]],"o":{"p":null}}'],
    ["Map deep down", ["({ a: { b: { c: { d: { e: { f: { g: { h: { i: new Map([['j', 1]]) } } } } } } } } })"],
      '{"a":{"b":{"c":{"d":{"e":{"f":{"g":{"h":{"i":{"j":1}}}}}}}}}}'],
    ["channel marker in an array", ["({ list: [{ __HOST_CHANNEL_MARKER__: true, id: 3 }] })"], '{"list":["__CHANNEL__:3"]}'],
  ];
  for (const [label, args, body] of encodings) {
    await t.test(label, async () => {
      page.requests.length = 0;
      await invoke("plugin:x|y", ...args.map((code) => page.eval(code)));
      const [request] = page.requests;
      assert.equal(request.method, "POST");
      assert.equal(request.headers.get("Content-Type"), "application/json");
      assert.equal(request.body, body);
    });
  }

  const raw = [
    ["ArrayBuffer", "new Uint8Array([1, 2, 3]).buffer"],
    ["Uint8Array", "new Uint8Array([1, 2, 3])"],
    ["Float32Array", "new Float32Array([1.5])"],
    ["DataView", "new DataView(new ArrayBuffer(2))"],
    ["plain array", "[1, 2, 3]"],
  ];
  for (const [label, code] of raw) {
    await t.test(`${label} is sent raw`, async () => {
      page.requests.length = 0;
      const payload = page.eval(code);
      await invoke("plugin:x|y", payload);
      assert.equal(page.requests[0].headers.get("Content-Type"), "application/octet-stream");
      assert.equal(page.requests[0].body, payload, "the value itself is the body");
    });
  }
});

test("the request carries the bridge headers; options.headers add to and replace them", async () => {
  const page = makePage({ ids: [11, 12, 13, 14] });
  const { invoke } = page.internals();
  await invoke("greet", { name: "a" });
  await invoke("plugin:__HOST_CHANNEL__|fetch", null, {
    headers: { "host-invoke-key": "other key", "Host-Channel-Id": "5", "content-type": "text/x" },
  });
  const [plainCall, withOptions] = page.requests.map((r) => Object.fromEntries(r.headers));
  assert.deepEqual(plainCall, {
    "content-type": "application/json",
    "host-callback": "11",
    "host-error": "12",
    "host-invoke-key": TEST_VALUES.INVOKE_KEY,
  });
  assert.deepEqual(withOptions, {
    "content-type": "text/x",
    "host-callback": "13",
    "host-error": "14",
    "host-invoke-key": "other key",
    "host-channel-id": "5",
  });
  assert.equal(page.requests[1].url, "ipc://localhost/plugin%3A__HOST_CHANNEL__%7Cfetch");
});

test("answers are read by content type and routed by Host-Response", async (t) => {
  const bytes = [0, 1, 254, 255];
  const TEXT = "text/plain";
  const notFound = "Command x not found";
  const noOrigin = "missing Origin header";
  const notAllowed = "only POST and OPTIONS are allowed";
  // [label, the host's answer, how the promise settles, with what]
  const cases = [
    ["JSON", { body: '{"a":[1,"x"]}', contentType: JSON_TYPE }, "resolve", { a: [1, "x"] }],
    ["type before a comma", { body: "[1]", contentType: `${JSON_TYPE}, text/html` }, "resolve", [1]],
    ["text", { body: "hello", contentType: TEXT }, "resolve", "hello"],
    ["raw bytes", { body: bytes, contentType: "application/octet-stream" }, "resolve", bytes],
    ["no content type", { body: bytes }, "resolve", bytes],
    ["JSON with parameters", { body: "[1]", contentType: `${JSON_TYPE}; q=1` }, "resolve", [91, 49, 93]],
    ["error", { body: `"${notFound}"`, contentType: JSON_TYPE, hostResponse: "error" }, "reject", notFound],
    ["500", { body: noOrigin, contentType: TEXT, hostResponse: null, status: 500 }, "reject", noOrigin],
    ["405", { body: notAllowed, contentType: TEXT, hostResponse: null, status: 405 }, "reject", notAllowed],
  ];
  for (const [label, answer, outcome, expected] of cases) {
    await t.test(label, async () => {
      const page = makePage();
      page.onFetch = () => reply(answer);
      let settled;
      page.internals().invoke("plugin:x|y").then(
        (value) => (settled = ["resolve", value]),
        (reason) => (settled = ["reject", reason]),
      );
      await settle();
      assert.equal(settled[0], outcome);
      const value = settled[1];
      if (value instanceof ArrayBuffer) {
        assert.deepEqual([...new Uint8Array(value)], expected);
      } else {
        assert.deepEqual(plain(value), expected);
      }
      assert.deepEqual(page.messages, [], "no fallback");
      assert.deepEqual(page.warnings(), []);
    });
  }
});

test("an answer for a callback that is gone is dropped with a warning naming the id", async () => {
  const page = makePage();
  page.onFetch = () => json("late");
  page.internals().postMessage({ cmd: "plugin:x|y", callback: 4242, error: 4243, payload: {} });
  await settle();
  const warnings = page.warnings();
  assert.equal(warnings.length, 1);
  assert.match(String(warnings[0].args[0]), /\b4242\b/);
  assert.match(String(warnings[0].args[0]), /reloaded/);
  assert.deepEqual(page.messages, [], "a missing callback is no transport failure");
  assert.equal(page.requests.length, 1);
});

test("after a failed request the call and every later one take the message channel", async (t) => {
  const failures = [
    ["rejected fetch", (page) => (page.onFetch = () => Promise.reject(new TypeError("Load failed")))],
    [
      "fetch that throws instead of returning a promise",
      (page) => (page.onFetch = () => { throw new TypeError("blocked"); }),
    ],
    ["unreadable body", (page) => (page.onFetch = () => reply({ body: "{", contentType: JSON_TYPE }))],
    ["no fetch at all", null],
    [
      "fetch the page replaced after start-up",
      (page) => (page.window.fetch = () => Promise.reject(new TypeError("replaced by the page"))),
    ],
  ];
  for (const [label, breakFetch] of failures) {
    await t.test(label, async () => {
      const page = makePage({ ids: [21, 22, 23, 24], fetch: breakFetch !== null });
      if (breakFetch) breakFetch(page);
      const first = page.internals().invoke("plugin:x|y", new Map([["a", new Uint8Array([1])]]), {
        headers: { "X-Trace": "1" },
      });
      await settle();
      const warnings = page.warnings();
      assert.equal(warnings.length, 1);
      assert.equal(warnings[0].args[0], FALLBACK_WARNING);
      assert.ok(warnings[0].args[1], "the error goes with the warning");

      page.onFetch = () => json("custom scheme works again");
      const second = page.internals().invoke("plugin:x|z", [5]);
      await settle();

      assert.ok(page.requests.length <= 1, "nothing more is fetched");
      const [retried, later] = page.sentMessages();
      const fields = ["cmd", "callback", "error", "options", "payload", "__HOST_INVOKE_KEY__"];
      assert.deepEqual(Object.keys(retried), fields);
      assert.deepEqual(retried, {
        cmd: "plugin:x|y",
        callback: 21,
        error: 22,
        options: { headers: { "X-Trace": "1" }, customProtocolIpcBlocked: true },
        payload: { a: [1] },
        __HOST_INVOKE_KEY__: TEST_VALUES.INVOKE_KEY,
      });
      assert.deepEqual(later, {
        cmd: "plugin:x|z",
        callback: 23,
        error: 24,
        options: { customProtocolIpcBlocked: true },
        payload: [5],
        __HOST_INVOKE_KEY__: TEST_VALUES.INVOKE_KEY,
      });

      // The host answers through callback scripts.
      page.window._21("done");
      page.window._24("refused");
      assert.equal(await first, "done");
      await assert.rejects(second, (reason) => reason === "refused");
    });
  }
});

test("on android only the channel-data fetch uses the custom scheme", async () => {
  const page = makePage({ values: { OS_NAME: "android" } });
  const { invoke } = page.internals();
  invoke("plugin:x|y", new Uint8Array([9]).buffer);
  invoke("plugin:__HOST_CHANNEL__|fetch", null, { headers: { "Host-Channel-Id": "0" } });
  invoke("plugin:x|z", { flat: "yes" }, { tag: 1 });
  await settle();
  assert.deepEqual(
    page.requests.map((r) => r.url),
    ["http://ipc.localhost/plugin%3A__HOST_CHANNEL__%7Cfetch"],
  );
  const [message, flat] = page.sentMessages();
  assert.equal(message.cmd, "plugin:x|y");
  assert.deepEqual(message.payload, [9]);
  assert.deepEqual(message.options, { customProtocolIpcBlocked: false });
  assert.deepEqual(flat.payload, { flat: "yes" });
  assert.deepEqual(flat.options, { tag: 1, customProtocolIpcBlocked: false });
});

test("a call that cannot be sent at all rejects at once and leaves no callbacks behind", async () => {
  const page = makePage({ fetch: false, ipc: false });
  await assert.rejects(page.internals().invoke("plugin:x|y"), (reason) => reason.name === "TypeError");
  assert.equal(page.warnings()[0].args[0], FALLBACK_WARNING);
  assert.deepEqual(ownCallbacks(page), []);
});
