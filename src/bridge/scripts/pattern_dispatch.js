// The direct pattern hands call messages to the transport untouched. `invoke` holds its calls
// until this member exists.
(function () {
  "use strict";
  const internals = window.__HOST_INTERNALS__;
  Object.defineProperty(internals, "ipc", {
    value: Object.freeze(function ipc(message) {
      internals.postMessage(message);
    }),
  });
})();
