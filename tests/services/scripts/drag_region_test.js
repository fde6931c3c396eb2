"use strict";
// The drag-region script in the bridge's fake window: a document that takes mouse
// listeners, and elements that may carry the marking attribute.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { makePage, settle } = require("../../bridge/scripts/harness");

const SCRIPT = fs.readFileSync(path.resolve(__dirname, "../../../src/services/scripts/drag_region.js"), "utf8");

// The script as the host installs it for os, in a page with the bridge.
function pageFor(os) {
  const page = makePage();
  const listeners = [];
  page.window.document = { addEventListener: (type, listener) => listeners.push({ type, listener }) };
  page.load("drag_region.js", SCRIPT.replace("__TEMPLATE_OS_NAME__", JSON.stringify(os)));
  // Dispatches a mouse event of type at target; the event records what the script did to it.
  page.mouse = (type, target, { button = 0, detail = 1 } = {}) => {
    const event = {
      type,
      target,
      button,
      detail,
      prevented: false,
      stopped: false,
      preventDefault() {
        this.prevented = true;
      },
      stopImmediatePropagation() {
        this.stopped = true;
      },
    };
    for (const entry of listeners) if (entry.type === type) entry.listener(event);
    return event;
  };
  return page;
}

const region = () => ({ hasAttribute: (name) => name === "data-host-drag-region" });
const plain = () => ({ hasAttribute: () => false });
const invoked = (page) => page.requests.map((r) => decodeURIComponent(r.url.slice(r.url.lastIndexOf("/") + 1)));

test("on the marked element, one press asks to drag and a double click toggles maximize", async () => {
  const page = pageFor("linux");
  const target = region();
  for (const detail of [1, 2]) {
    const event = page.mouse("mousedown", target, { detail });
    assert.equal(event.prevented && event.stopped, true, `detail ${detail}`);
  }
  await settle();
  assert.deepEqual(invoked(page), ["plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"]);
});

test("children of a marked element, other buttons and triple clicks are left to the page", async () => {
  const page = pageFor("windows");
  const cases = [
    [plain(), { detail: 2 }],
    [region(), { button: 2, detail: 1 }],
    [region(), { button: 1, detail: 2 }],
    [region(), { detail: 3 }],
    [region(), { detail: 0 }],
  ];
  for (const [target, options] of cases) {
    const event = page.mouse("mousedown", target, options);
    assert.equal(event.prevented || event.stopped, false, JSON.stringify(options));
  }
  await settle();
  assert.deepEqual(invoked(page), []);
});

test("on macos a double click counts when the button comes up without the mouse moving", async () => {
  const page = pageFor("macos");
  const target = region();
  page.mouse("mousedown", target, { detail: 2 });
  await settle();
  assert.deepEqual(invoked(page), []);
  page.mouse("mouseup", target, { detail: 2 });
  page.mouse("mousedown", target, { detail: 2 });
  page.mouse("mousemove", target);
  page.mouse("mouseup", target, { detail: 2 });
  await settle();
  assert.deepEqual(invoked(page), ["plugin:window|internal_toggle_maximize"]);
});
