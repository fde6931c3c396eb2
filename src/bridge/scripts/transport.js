// Carries call messages to the host: POST requests on the `ipc` scheme first, the web view's
// string message channel once a request has failed in this document.
(function () {
  "use strict";
  // Kept out of `sendIpcMessage` so that its source text, which page code can read, does not
  // hold the key.
  const __HOST_INVOKE_KEY__ = __TEMPLATE_INVOKE_KEY__;
  const osName = __TEMPLATE_OS_NAME__;
  const fetchChannelDataCommand = __TEMPLATE_FETCH_CHANNEL_DATA_COMMAND__;

  // Looked up once, here: the callback properties that every call adds to and deletes from
  // `window` make each later lookup of a global slow. `fetch` is the exception (see below).
  const win = window;
  const stringify = JSON.stringify;
  const objectPrototype = Object.prototype;
  const objectToString = objectPrototype.toString;
  const getPrototypeOf = Object.getPrototypeOf;
  const assign = Object.assign;
  const fromEntries = Object.fromEntries;
  const arrayFrom = Array.from;
  const isArray = Array.isArray;
  const arrayPrototype = Array.prototype;
  const isView = ArrayBuffer.isView;
  const HeadersClass = Headers;
  const Uint8ArrayClass = Uint8Array;

  // Only ever goes from false to true; from then on every call of this document takes the
  // message channel.
  let customProtocolIpcFailed = false;

  // Tags rather than `instanceof`, so values made in another frame are recognised too.
  function tagOf(value) {
    return objectToString.call(value);
  }

  function isRaw(payload) {
    return tagOf(payload) === "[object ArrayBuffer]" || isView(payload) || isArray(payload);
  }

  function replacer(_key, value) {
    if (value === null || typeof value !== "object") {
      return value;
    }
    const tag = tagOf(value);
    if (tag === "[object Map]") {
      return fromEntries(value);
    }
    if (tag === "[object Uint8Array]") {
      return arrayFrom(value);
    }
    if (tag === "[object ArrayBuffer]") {
      return arrayFrom(new Uint8ArrayClass(value));
    }
    if ("__HOST_CHANNEL_MARKER__" in value && typeof value.id === "number") {
      return "__CHANNEL__:" + value.id;
    }
    return value;
  }

  // Whether the replacer would leave the value and everything in it as it is, so that it can be
  // skipped: true for primitives, and for plain objects and arrays (of this document) made of
  // such values, the usual payload. A long array of numbers is then written without a call
  // of the replacer for every number. Deep values are left to the replacer.
  function passesReplacerUnchanged(value, depth) {
    if (value === null || typeof value !== "object") {
      return true;
    }
    const prototype = getPrototypeOf(value);
    if (
      depth === 0 ||
      (prototype !== objectPrototype && prototype !== arrayPrototype && prototype !== null) ||
      "toJSON" in value ||
      "__HOST_CHANNEL_MARKER__" in value
    ) {
      return false;
    }
    if (prototype === arrayPrototype) {
      for (let i = 0; i < value.length; i += 1) {
        const item = value[i];
        if (item !== null && typeof item === "object" && !passesReplacerUnchanged(item, depth - 1)) {
          return false;
        }
      }
      return true;
    }
    for (const key in value) {
      const member = value[key];
      if (member !== null && typeof member === "object" && !passesReplacerUnchanged(member, depth - 1)) {
        return false;
      }
    }
    return true;
  }

  const kPlainDepth = 8;

  function toJson(value) {
    return passesReplacerUnchanged(value, kPlainDepth) ? stringify(value) : stringify(value, replacer);
  }

  function deliver(callbackId, value) {
    const callback = win["_" + callbackId];
    if (typeof callback === "function") {
      callback(value);
    } else {
      console.warn(
        "No callback is registered under id " +
          callbackId +
          "; this can happen when the page is reloaded while the host is running an asynchronous operation",
      );
    }
  }

  function readBody(response) {
    const contentType = (response.headers.get("Content-Type") || "").split(",")[0];
    switch (contentType) {
      case "application/json":
        return response.json();
      case "text/plain":
        return response.text();
      default:
        return response.arrayBuffer();
    }
  }

  function requestHeaders(contentType, callback, error, options) {
    const ours = {
      "Content-Type": contentType,
      "Host-Callback": "" + callback,
      "Host-Error": "" + error,
      "Host-Invoke-Key": __HOST_INVOKE_KEY__,
    };
    if (!options || !options.headers) {
      return ours;
    }
    // Through `Headers` so that a page's entry replaces ours whatever its letter case.
    const headers = new HeadersClass(ours);
    new HeadersClass(options.headers).forEach((value, name) => headers.set(name, value));
    return headers;
  }

  // The page's `convertFileSrc` makes the URL; the member cannot change once it exists.
  let convertFileSrc = null;
  function ipcUrl(cmd) {
    convertFileSrc = convertFileSrc || win.__HOST_INTERNALS__.convertFileSrc;
    return convertFileSrc(cmd, "ipc");
  }

  function fallBack(message, reason) {
    console.warn("IPC custom protocol failed, Host will now use the postMessage interface instead", reason);
    customProtocolIpcFailed = true;
    sendIpcMessage(message);
  }

  function sendOverCustomProtocol(message) {
    const { cmd, callback, error, payload, options } = message;
    const raw = isRaw(payload);
    const headers = requestHeaders(raw ? "application/octet-stream" : "application/json", callback, error, options);
    const body = raw ? payload : toJson(payload);
    // Looked up per call: a page that replaces `fetch` decides how its calls travel, and one
    // whose `fetch` fails falls back to the message channel.
    return win.fetch(ipcUrl(cmd), { method: "POST", body, headers }).then((response) => {
      const callbackId = response.headers.get("Host-Response") === "ok" ? callback : error;
      return readBody(response).then((value) => deliver(callbackId, value));
    });
  }

  function sendIpcMessage(message) {
    const { cmd, callback, error, payload, options } = message;
    if (!customProtocolIpcFailed && (osName !== "android" || cmd === fetchChannelDataCommand)) {
      let pending;
      try {
        pending = sendOverCustomProtocol(message);
      } catch (reason) {
        fallBack(message, reason);
        return;
      }
      pending.catch((reason) => fallBack(message, reason));
      return;
    }
    const sentOptions = assign({}, options, { customProtocolIpcBlocked: customProtocolIpcFailed });
    const envelope = { cmd, callback, error, options: sentOptions, payload, __HOST_INVOKE_KEY__ };
    win.ipc.postMessage(toJson(envelope));
  }

  Object.defineProperty(win.__HOST_INTERNALS__, "postMessage", { value: sendIpcMessage });
})();
