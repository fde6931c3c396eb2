// The page's calling surface: callback registration, `invoke`, and URLs under the host's
// custom schemes.
(function () {
  "use strict";
  const osName = __TEMPLATE_OS_NAME__;
  // Looked up once, here: the callback properties that every call adds to and deletes from
  // `window` make each later lookup of a global slow.
  const win = window;
  const internals = win.__HOST_INTERNALS__;
  const defineProperty = Object.defineProperty;
  const deleteProperty = Reflect.deleteProperty;
  const hasOwn = Object.prototype.hasOwnProperty;
  const PromiseClass = Promise;
  const randomSource = win.crypto;
  const fillRandom = randomSource.getRandomValues;

  // Ids are drawn 64 at a time: one draw from the random source costs about as much as 64.
  const idPool = new Uint32Array(64);
  let nextId = idPool.length;
  function randomId() {
    if (nextId === idPool.length) {
      fillRandom.call(randomSource, idPool);
      nextId = 0;
    }
    return idPool[nextId++];
  }

  function transformCallback(callback, once) {
    // An id still in use is drawn again: with tens of thousands of calls under way a clash
    // is likely enough, and it would hand one call's answer to another and leave that one
    // waiting forever.
    let id;
    let property;
    do {
      id = randomId();
      property = "_" + id;
    } while (hasOwn.call(win, property));
    defineProperty(win, property, {
      value: (result) => {
        if (once) {
          deleteProperty(win, property);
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
    return new PromiseClass((resolve, reject) => {
      const callback = transformCallback((result) => {
        resolve(result);
        deleteProperty(win, "_" + error);
      }, true);
      const error = transformCallback((reason) => {
        reject(reason);
        deleteProperty(win, "_" + callback);
      }, true);
      const send = () => {
        try {
          internals.ipc({ cmd, callback, error, payload, options });
        } catch (reason) {
          // Nothing will ever answer this call, so its callbacks go now.
          deleteProperty(win, "_" + callback);
          deleteProperty(win, "_" + error);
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

  defineProperty(internals, "convertFileSrc", { value: convertFileSrc });
  defineProperty(internals, "transformCallback", { value: transformCallback });
  defineProperty(internals, "invoke", { value: invoke });
})();
