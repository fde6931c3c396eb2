"use strict";
// The link interceptor in the bridge's fake window, with just enough of a document for it:
// elements with a parent and a tag, click events that bubble, and the ready state.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { makePage, settle } = require("../../bridge/scripts/harness");

const SCRIPT = fs.readFileSync(path.resolve(__dirname, "../../../src/services/scripts/link_interceptor.js"), "utf8");
const OPEN_URL = "ipc://localhost/plugin%3Ashell%7Copen";

class FakeElement {
  constructor(tag, props = {}, children = []) {
    Object.assign(this, props);
    this.tag = tag;
    this.parentElement = null;
    this.listeners = [];
    for (const child of children) child.parentElement = this;
  }
  matches(selector) {
    return selector === this.tag;
  }
  addEventListener(type, listener, options) {
    this.listeners.push({ type, listener, options });
  }
}

const el = (tag, props, children) => new FakeElement(tag, props, children);

// A page with the bridge installed, the document given, and the interceptor run as the host
// installs it.
function pageWith(body, readyState = "complete") {
  const page = makePage();
  const windowListeners = [];
  page.window.document = { readyState, querySelector: (selector) => (selector === "body" ? body : null) };
  page.window.addEventListener = (type, listener, options) => windowListeners.push({ type, listener, options });
  page.windowListeners = windowListeners;
  page.load("link_interceptor.js", "(function () {\n" + SCRIPT + "\n})();");
  return page;
}

// Dispatches a click at target and lets it bubble to the top.
function click(target) {
  const event = {
    type: "click",
    target,
    defaultPrevented: false,
    preventDefault() {
      this.defaultPrevented = true;
    },
  };
  for (let node = target; node; node = node.parentElement) {
    for (const { type, listener } of node.listeners) if (type === "click") listener(event);
  }
  return event;
}

const opened = (page) => page.requests.filter((r) => r.url === OPEN_URL).map((r) => JSON.parse(r.body).path);

test("a click inside a link that asks for a new context goes to the host instead", async () => {
  const image = el("img");
  const body = el("body", {}, [el("div", {}, [el("a", { href: "https://example.com/x", target: "_blank" }, [el("span", {}, [image])])])]);
  const page = pageWith(body);
  const event = click(image);
  await settle();
  assert.equal(event.defaultPrevented, true);
  assert.deepEqual(opened(page), ["https://example.com/x"]);
});

test("only the four prefixes, and only the target _blank exactly", async () => {
  const cases = [
    ["http://a.example/", "_blank", true],
    ["https://a.example/", "_blank", true],
    ["mailto:player@example.com", "_blank", true],
    ["tel:+4912345", "_blank", true],
    ["ftp://a.example/", "_blank", false],
    ["javascript:void(0)", "_blank", false],
    ["file:///etc/passwd", "_blank", false],
    ["HTTPS://a.example/", "_blank", false],
    ["", "_blank", false],
    ["https://a.example/", "_self", false],
    ["https://a.example/", "", false],
    ["https://a.example/", "_BLANK", false],
    ["https://a.example/", "_blank ", false],
    [{ baseVal: "https://a.example/" }, "_blank", false],
  ];
  const links = cases.map(([href, target]) => el("a", { href, target }));
  const page = pageWith(el("body", {}, links));
  const expected = [];
  cases.forEach(([href, target, intercepted], i) => {
    assert.equal(click(links[i]).defaultPrevented, intercepted, `${JSON.stringify(href)} ${target}`);
    if (intercepted) expected.push(href);
  });
  await settle();
  assert.deepEqual(opened(page), expected);
});

test("the nearest link decides, and clicks outside links are left alone", async () => {
  const inner = el("a", { href: "https://inner.example/", target: "" });
  const plain = el("p");
  const page = pageWith(el("body", {}, [el("a", { href: "https://outer.example/", target: "_blank" }, [inner]), plain]));
  assert.equal(click(inner).defaultPrevented, false);
  assert.equal(click(plain).defaultPrevented, false);
  await settle();
  assert.deepEqual(page.requests, []);
});

test("a document still loading gets the handler on DOMContentLoaded, in the capture phase", async () => {
  const link = el("a", { href: "tel:12", target: "_blank" });
  const body = el("body", {}, [link]);
  const page = pageWith(body, "loading");
  assert.deepEqual(body.listeners, []);
  assert.equal(page.windowListeners.length, 1);
  const [{ type, listener, options }] = page.windowListeners;
  assert.equal(type, "DOMContentLoaded");
  assert.equal(options, true);
  listener({ type });
  assert.equal(body.listeners.length, 1);
  assert.equal(body.listeners[0].options, undefined, "bubbling phase, no options");
  assert.equal(click(link).defaultPrevented, true);

  const interactive = el("body");
  const ready = pageWith(interactive, "interactive");
  assert.equal(interactive.listeners.length, 1);
  assert.deepEqual(ready.windowListeners, []);
});

test("a document without a body gets no handler and no error", () => {
  const page = pageWith(null);
  assert.deepEqual(page.windowListeners, []);
});
