// Elements marked with `data-host-drag-region` stand in for the window's title bar: pressing
// the primary button on one asks to move the window, a double click maximizes or restores
// it. Runs after the bridge's scripts, so `__HOST_INTERNALS__.invoke` exists.
"use strict";

(function () {
  const OS_NAME = __TEMPLATE_OS_NAME__;
  const ATTRIBUTE = "data-host-drag-region";

  // The marked element itself, never one of its children: a button inside a title bar
  // keeps its own clicks.
  function onDragRegion(event) {
    const target = event.target;
    return (
      event.button === 0 &&
      target !== null &&
      typeof target.hasAttribute === "function" &&
      target.hasAttribute(ATTRIBUTE)
    );
  }

  function take(event) {
    event.preventDefault();
    event.stopImmediatePropagation();
  }

  // The page has no use for the answers: a refused or failed call leaves the window as it is.
  function invokeWindow(command) {
    window.__HOST_INTERNALS__.invoke("plugin:window|" + command);
  }

  if (OS_NAME !== "macos") {
    document.addEventListener("mousedown", (event) => {
      if (!onDragRegion(event) || (event.detail !== 1 && event.detail !== 2)) {
        return;
      }
      take(event);
      invokeWindow(event.detail === 1 ? "start_dragging" : "internal_toggle_maximize");
    });
    return;
  }

  // Where a window drag takes the mouse over from the page, the second press of a double
  // click arrives without a drag in progress only once the first has ended: the double
  // click counts when its button comes up where it went down.
  let pressed = false;
  document.addEventListener("mousedown", (event) => {
    pressed = false;
    if (!onDragRegion(event)) {
      return;
    }
    if (event.detail === 1) {
      take(event);
      invokeWindow("start_dragging");
    } else if (event.detail === 2) {
      take(event);
      pressed = true;
    }
  });
  document.addEventListener("mousemove", () => {
    pressed = false;
  });
  document.addEventListener("mouseup", (event) => {
    if (pressed && onDragRegion(event) && event.detail === 2) {
      invokeWindow("internal_toggle_maximize");
    }
    pressed = false;
  });
})();
