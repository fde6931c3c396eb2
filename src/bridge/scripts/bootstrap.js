// First script of every document: marks the window as hosted and creates the bridge object
// that the later scripts hang their members on. A bridge object that already exists is kept,
// so a second run in the same document does not lose what was installed on it.
(function () {
  "use strict";
  Object.defineProperty(window, "isHost", { value: true });
  if (!Object.prototype.hasOwnProperty.call(window, "__HOST_INTERNALS__")) {
    Object.defineProperty(window, "__HOST_INTERNALS__", { value: { plugins: {} } });
  }
})();
