// Publishes which bridge pattern this host speaks, frozen all the way down so page code
// cannot change what other scripts read from it.
(function () {
  "use strict";
  function deepFreeze(object) {
    for (const key of Reflect.ownKeys(object)) {
      const value = object[key];
      if (value !== null && typeof value === "object") {
        deepFreeze(value);
      }
    }
    return Object.freeze(object);
  }
  Object.defineProperty(window.__HOST_INTERNALS__, "__HOST_PATTERN__", {
    value: deepFreeze({ pattern: "brownfield" }),
  });
})();
