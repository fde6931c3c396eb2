// Called by the host's emission script with one event object and the ids of the listeners
// it reaches. Listeners live in the page store that the host's registration script fills;
// ids the store does not know (an old document's, or already removed) are skipped.
(function () {
  "use strict";
  function dispatch(eventData, ids) {
    const store = window.__internal_unstable_listeners_object_id__;
    const listeners = store ? store[eventData.event] : undefined;
    if (!listeners) {
      return;
    }
    for (const id of ids) {
      const listener = listeners[id];
      if (listener && typeof listener.handler === "function") {
        // One object per emission: handlers that keep it see the id of the last one called.
        eventData.id = id;
        listener.handler(eventData);
      }
    }
  }
  Object.defineProperty(window, "__internal_unstable_listeners_function_id__", { value: dispatch });
})();
