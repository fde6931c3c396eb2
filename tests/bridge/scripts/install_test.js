"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const vm = require("node:vm");
const { TEST_VALUES, PLACEHOLDERS, rawSource, source, coreBundle, makePage, plain } = require("./harness");

const HIDDEN = { writable: false, enumerable: false, configurable: false };

test("each script names exactly the placeholders the host fills and parses on its own", () => {
  for (const [name, expected] of Object.entries(PLACEHOLDERS)) {
    const found = [...new Set(rawSource(name).match(/__TEMPLATE_[A-Z_]+?__/g) || [])];
    assert.deepEqual(found.sort(), expected.map((key) => `__TEMPLATE_${key}__`).sort(), name);
    assert.doesNotThrow(() => new vm.Script(source(name)), name);
  }
});

test("the core bundle runs as one plainly concatenated script, with or without the freeze piece", () => {
  for (const freezePrototype of [false, true]) {
    const page = makePage({ scripts: false });
    page.load("bootstrap.js");
    page.load("transport.js");
    page.load("metadata.js");
    // Run without separators: a piece that leaves an expression open would swallow the next.
    page.load("core bundle", coreBundle(TEST_VALUES, { freezePrototype }));
    for (const member of ["ipc", "invoke", "transformCallback", "convertFileSrc", "__HOST_PATTERN__"]) {
      assert.ok(page.internals()[member], `${member} (freeze ${freezePrototype})`);
    }
    assert.equal(typeof page.window.__internal_unstable_listeners_function_id__, "function");
    assert.equal(page.eval("Object.isFrozen(Object.prototype)"), freezePrototype);
  }
});

test("every bridge member has the descriptor the page relies on", () => {
  const page = makePage();
  const window = page.window;
  const bridge = page.internals();
  const members = [
    [window, "isHost"],
    [window, "__HOST_INTERNALS__"],
    [window, "__internal_unstable_listeners_function_id__"],
    [bridge, "postMessage"],
    [bridge, "metadata"],
    [bridge, "__HOST_PATTERN__"],
    [bridge, "ipc"],
    [bridge, "convertFileSrc"],
    [bridge, "transformCallback"],
    [bridge, "invoke"],
  ];
  for (const [owner, name] of members) {
    const { value, get, set, ...flags } = Object.getOwnPropertyDescriptor(owner, name);
    assert.deepEqual(flags, HIDDEN, name);
    assert.equal(get, undefined, name);
    assert.equal(set, undefined, name);
    assert.notEqual(value, undefined, name);
  }
  // Pages list the members, hidden ones included: the order is the scripts' and theirs.
  assert.deepEqual(Reflect.ownKeys(bridge), [
    "plugins",
    "postMessage",
    "metadata",
    "__HOST_PATTERN__",
    "ipc",
    "convertFileSrc",
    "transformCallback",
    "invoke",
  ]);
  assert.equal(window.isHost, true);
  assert.deepEqual(Object.getOwnPropertyDescriptor(bridge, "plugins"), {
    value: bridge.plugins,
    writable: true,
    enumerable: true,
    configurable: true,
  });
  assert.deepEqual(plain(bridge.plugins), {});
  assert.deepEqual(plain(bridge.metadata), {
    currentWindow: { label: "main" },
    currentWebview: { label: "main" },
  });

  const pattern = bridge.__HOST_PATTERN__;
  assert.deepEqual(plain(pattern), { pattern: "brownfield" });
  assert.ok(Object.isFrozen(pattern));
  assert.ok(Object.isFrozen(bridge.ipc));

  const id = bridge.transformCallback(() => {}, false);
  const { value, ...flags } = Object.getOwnPropertyDescriptor(window, `_${id}`);
  assert.deepEqual(flags, { writable: false, enumerable: false, configurable: true });
  assert.equal(typeof value, "function");
});

test("labels reach the metadata as written by the host", () => {
  const page = makePage({ values: { WINDOW_LABEL: "w\"1'\\", WEBVIEW_LABEL: "ünï</script>" } });
  assert.deepEqual(plain(page.internals().metadata), {
    currentWindow: { label: "w\"1'\\" },
    currentWebview: { label: "ünï</script>" },
  });
});

test("a bridge object that already exists is kept", () => {
  const page = makePage({ scripts: false });
  page.eval('Object.defineProperty(window, "__HOST_INTERNALS__", { value: { plugins: { kept: 1 } } })');
  page.load("bootstrap.js");
  assert.equal(page.internals().plugins.kept, 1);
  assert.equal(page.window.isHost, true);
});

test("the transport's source text does not carry the invoke key", async () => {
  const page = makePage();
  const key = TEST_VALUES.INVOKE_KEY;
  const postMessage = page.internals().postMessage;
  assert.ok(source("transport.js").includes(JSON.stringify(key)));
  for (const text of [postMessage.toString(), page.eval("String(window.__HOST_INTERNALS__.postMessage)")]) {
    assert.ok(!text.includes(key), text);
    assert.ok(!text.includes(JSON.stringify(key)), text);
  }
  // ...while every call still carries it.
  page.internals().invoke("greet", { name: "x" });
  await Promise.resolve();
  assert.equal(page.requests[0].headers.get("Host-Invoke-Key"), key);
});

test("convertFileSrc builds the URL form of the platform", () => {
  const cases = [
    ["windows", "plugin:event|listen", "ipc", "http://ipc.localhost/plugin%3Aevent%7Clisten"],
    ["windows", "C:\\a b\\ü.png", undefined, "http://asset.localhost/C%3A%5Ca%20b%5C%C3%BC.png"],
    ["android", "x/y", "ipc", "http://ipc.localhost/x%2Fy"],
    ["linux", "plugin:event|listen", "ipc", "ipc://localhost/plugin%3Aevent%7Clisten"],
    ["linux", "/home/a b/ü.png", undefined, "asset://localhost/%2Fhome%2Fa%20b%2F%C3%BC.png"],
    ["macos", "greet", "ipc", "ipc://localhost/greet"],
  ];
  for (const [os, filePath, protocol, expected] of cases) {
    const page = makePage({ values: { OS_NAME: os } });
    assert.equal(page.internals().convertFileSrc(filePath, protocol), expected, `${os} ${filePath}`);
  }
});
