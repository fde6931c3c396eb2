"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { makePage } = require("./harness");

// Fills the page store the way the host's registration script does.
function register(page, event, id, handler) {
  page.window.__test_handler__ = handler;
  page.eval(`{
    if (window.__internal_unstable_listeners_object_id__ === undefined) {
      Object.defineProperty(window, "__internal_unstable_listeners_object_id__", {
        value: Object.create(null),
      });
    }
    const store = window.__internal_unstable_listeners_object_id__;
    if (store[${JSON.stringify(event)}] === undefined) store[${JSON.stringify(event)}] = Object.create(null);
    Object.defineProperty(store[${JSON.stringify(event)}], ${id}, {
      value: { target: { kind: "Any" }, handler: window.__test_handler__ },
      configurable: true,
    });
  }`);
}

test("dispatch calls the listed listeners in array order with one shared event object", () => {
  const page = makePage();
  const calls = [];
  const keep = (name) => (eventData) => calls.push([name, eventData, eventData.id]);
  register(page, "host://resize", 3, keep("three"));
  register(page, "host://resize", 1, keep("one"));
  register(page, "host://resize", 5, undefined);
  register(page, "other", 2, keep("other"));

  const dispatch = page.window.__internal_unstable_listeners_function_id__;
  const eventData = { event: "host://resize", payload: { width: 3, height: 4 } };
  dispatch(eventData, [3, 9, 5, 1, 2]);

  assert.deepEqual(
    calls.map(([name, , id]) => [name, id]),
    [["three", 3], ["one", 1]],
    "unknown ids, listeners without a handler and other events' ids are skipped",
  );
  assert.equal(calls[0][1], eventData);
  assert.equal(calls[1][1], eventData);
  assert.equal(eventData.id, 1, "a kept event object shows the last listener's id");
});

test("dispatch does nothing for names or documents without listeners", () => {
  const page = makePage();
  const dispatch = page.window.__internal_unstable_listeners_function_id__;
  assert.doesNotThrow(() => dispatch({ event: "a", payload: null }, [0]));
  register(page, "a", 0, () => assert.fail("wrong event"));
  for (const name of ["b", "", "__proto__", "constructor"]) {
    assert.doesNotThrow(() => dispatch({ event: name, payload: null }, [0]), name);
  }
});
