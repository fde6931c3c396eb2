// The page's own library over the bridge the host installs in every document: calling
// commands, channels the host can stream into, and events.

function internals() {
  return window.__HOST_INTERNALS__;
}

export function transformCallback(callback, once = false) {
  return internals().transformCallback(callback, once);
}

export function invoke(cmd, args = {}, options) {
  return internals().invoke(cmd, args, options);
}

// A stream of values from the host. Each value is fetched by its own call, so values can
// arrive out of order; the message index the host attaches puts them back in send order.
export class Channel {
  __HOST_CHANNEL_MARKER__ = true;
  id;
  #onmessage = () => {};
  #nextIndex = 0;
  #early = new Map();

  constructor(onmessage) {
    if (onmessage) {
      this.#onmessage = onmessage;
    }
    this.id = transformCallback(({ message, id }) => this.#receive(message, id), false);
  }

  #receive(message, index) {
    if (index !== this.#nextIndex) {
      this.#early.set(index, message);
      return;
    }
    this.#hand(message);
    while (this.#early.has(this.#nextIndex)) {
      const next = this.#early.get(this.#nextIndex);
      this.#early.delete(this.#nextIndex);
      this.#hand(next);
    }
  }

  #hand(message) {
    this.#nextIndex += 1;
    this.#onmessage(message);
  }

  set onmessage(handler) {
    this.#onmessage = handler;
  }

  get onmessage() {
    return this.#onmessage;
  }

  toJSON() {
    return "__CHANNEL__:" + this.id;
  }
}

function resolveTarget(target) {
  if (target === undefined || target === null) {
    return { kind: "Any" };
  }
  return typeof target === "string" ? { kind: "AnyLabel", label: target } : target;
}

async function unlisten(event, eventId, handlerId) {
  await invoke("plugin:event|unlisten", { event, eventId });
  Reflect.deleteProperty(window, "_" + handlerId);
}

async function register(event, handlerId, target) {
  let eventId;
  try {
    const args = { event, target: resolveTarget(target), handler: handlerId };
    eventId = await invoke("plugin:event|listen", args);
  } catch (reason) {
    Reflect.deleteProperty(window, "_" + handlerId);
    throw reason;
  }
  return () => unlisten(event, eventId, handlerId);
}

// `options.target`: a target object, or a label for `{ kind: "AnyLabel", label }`; every
// emission of the name when absent. Resolves with a function that stops listening.
export function listen(event, handler, options = {}) {
  return register(event, transformCallback(handler, false), options.target);
}

export function once(event, handler, options = {}) {
  let fired = false;
  const handlerId = transformCallback((eventData) => {
    // A second emission can reach the page before the host has dropped the listener.
    if (fired) {
      return;
    }
    fired = true;
    unlisten(event, eventData.id, handlerId).catch((reason) => console.error(reason));
    handler(eventData);
  }, false);
  return register(event, handlerId, options.target);
}

export function emit(event, payload) {
  return invoke("plugin:event|emit", { event, payload });
}

export function emitTo(target, event, payload) {
  return invoke("plugin:event|emit_to", { target: resolveTarget(target), event, payload });
}
