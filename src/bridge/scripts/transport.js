// Carries call messages to the host: POST requests on the `ipc` scheme first, the web view's
// string message channel once a request has failed in this document.
(function () {
  "use strict";
  // Kept out of `sendIpcMessage` so that its source text, which page code can read, does not
  // hold the key.
  const __HOST_INVOKE_KEY__ = __TEMPLATE_INVOKE_KEY__;
  const osName = __TEMPLATE_OS_NAME__;
  const fetchChannelDataCommand = __TEMPLATE_FETCH_CHANNEL_DATA_COMMAND__;

  // Only ever goes from false to true; from then on every call of this document takes the
  // message channel.
  let customProtocolIpcFailed = false;

  // Tags rather than `instanceof`, so values made in another frame are recognised too.
  function tagOf(value) {
    return Object.prototype.toString.call(value);
  }

  function isRaw(payload) {
    return tagOf(payload) === "[object ArrayBuffer]" || ArrayBuffer.isView(payload) || Array.isArray(payload);
  }

  function replacer(_key, value) {
    if (value === null || typeof value !== "object") {
      return value;
    }
    const tag = tagOf(value);
    if (tag === "[object Map]") {
      return Object.fromEntries(value);
    }
    if (tag === "[object Uint8Array]") {
      return Array.from(value);
    }
    if (tag === "[object ArrayBuffer]") {
      return Array.from(new Uint8Array(value));
    }
    if ("__HOST_CHANNEL_MARKER__" in value && typeof value.id === "number") {
      return "__CHANNEL__:" + value.id;
    }
    return value;
  }

  function encode(payload) {
    if (isRaw(payload)) {
      return { contentType: "application/octet-stream", body: payload };
    }
    return { contentType: "application/json", body: JSON.stringify(payload, replacer) };
  }

  function deliver(callbackId, value) {
    const callback = window["_" + callbackId];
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
    const headers = new Headers({
      "Content-Type": contentType,
      "Host-Callback": String(callback),
      "Host-Error": String(error),
      "Host-Invoke-Key": __HOST_INVOKE_KEY__,
    });
    if (options && options.headers) {
      // Through `Headers` so that a page's entry replaces ours whatever its letter case.
      new Headers(options.headers).forEach((value, name) => headers.set(name, value));
    }
    return headers;
  }

  function fallBack(message, reason) {
    console.warn("IPC custom protocol failed, Host will now use the postMessage interface instead", reason);
    customProtocolIpcFailed = true;
    sendIpcMessage(message);
  }

  function sendOverCustomProtocol(message) {
    const { cmd, callback, error, payload, options } = message;
    const { contentType, body } = encode(payload);
    const headers = requestHeaders(contentType, callback, error, options);
    // Looked up per call: a page that replaces `fetch` decides how its calls travel, and one
    // whose `fetch` fails falls back to the message channel.
    return window
      .fetch(window.__HOST_INTERNALS__.convertFileSrc(cmd, "ipc"), { method: "POST", body, headers })
      .then((response) => {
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
    const envelope = {
      cmd,
      callback,
      error,
      options: Object.assign({}, options, { customProtocolIpcBlocked: customProtocolIpcFailed }),
      payload,
      __HOST_INVOKE_KEY__,
    };
    window.ipc.postMessage(encode(envelope).body);
  }

  Object.defineProperty(window.__HOST_INTERNALS__, "postMessage", { value: sendIpcMessage });
})();
