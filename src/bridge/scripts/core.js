// The page's calling surface: callback registration, `invoke`, and URLs under the host's
// custom schemes.
(function () {
  "use strict";
  const osName = __TEMPLATE_OS_NAME__;
  const internals = window.__HOST_INTERNALS__;

  function transformCallback(callback, once) {
    // Ids are not checked for reuse: with 2^32 of them a clash is left to replace the older one.
    const id = window.crypto.getRandomValues(new Uint32Array(1))[0];
    const property = "_" + id;
    Object.defineProperty(window, property, {
      value: (result) => {
        if (once) {
          Reflect.deleteProperty(window, property);
        }
        return callback ? callback(result) : undefined;
      },
      configurable: true,
    });
    return id;
  }

  // Calls made before the pattern's `ipc` exists wait here, in order.
  const waitingCalls = [];
  let waitTimer = null;

  function releaseWaitingCalls() {
    if (!internals.ipc) {
      return;
    }
    clearInterval(waitTimer);
    waitTimer = null;
    for (const send of waitingCalls.splice(0)) {
      send();
    }
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((result) => {
        resolve(result);
        Reflect.deleteProperty(window, "_" + error);
      }, true);
      const error = transformCallback((reason) => {
        reject(reason);
        Reflect.deleteProperty(window, "_" + callback);
      }, true);
      const send = () => {
        try {
          internals.ipc({ cmd, callback, error, payload, options });
        } catch (reason) {
          // Nothing will ever answer this call, so its callbacks go now.
          Reflect.deleteProperty(window, "_" + callback);
          Reflect.deleteProperty(window, "_" + error);
          reject(reason);
        }
      };
      if (internals.ipc) {
        send();
        return;
      }
      waitingCalls.push(send);
      if (waitTimer === null) {
        waitTimer = setInterval(releaseWaitingCalls, 50);
      }
    });
  }

  function convertFileSrc(filePath, protocol = "asset") {
    const path = encodeURIComponent(filePath);
    return osName === "windows" || osName === "android"
      ? "http://" + protocol + ".localhost/" + path
      : protocol + "://localhost/" + path;
  }

  Object.defineProperty(internals, "convertFileSrc", { value: convertFileSrc });
  Object.defineProperty(internals, "transformCallback", { value: transformCallback });
  Object.defineProperty(internals, "invoke", { value: invoke });
})();
