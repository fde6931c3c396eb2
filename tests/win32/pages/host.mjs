// The page host: the real engine behind the page-running stand-in runtime
// (tests/win32/standin/pages.cpp). The stand-in, inside Wine, connects to a loopback port and
// speaks JSON lines; what the runtime's interfaces promise is done here in chromium over
// its DevTools protocol:
//
//   stand-in -> host  {"op": "environment", "args", "profile"}  {"op": "controller", "width",
//                     "height"}  {"op": "bounds", ...}  {"op": "addScript", "id", "source"}
//                     {"op": "removeScript", "identifier"}  {"op": "navigate", "url"}
//                     {"op": "reload"}  {"op": "stop"}  {"op": "eval", "id", "script"}
//                     {"op": "post", "json" | "string"}  {"op": "filters", "list"}
//                     {"op": "respond", "id", "status", "reason", "headers", "body"}
//                     {"op": "continue", "id"}  {"op": "navigation", "id", "cancel"}
//                     {"op": "newWindow", "id", "handled"}  {"op": "permission", "id", "state"}
//                     {"op": "close"}  {"op": "done", "id", "value"} (a control's answer)
//   host -> stand-in  {"ev": "environment" | "controller", "error"?}  {"ev": "scriptAdded",
//                     "id", "identifier"}  {"ev": "evalDone", "id", "json"}
//                     {"ev": "navigationStarting", "id", "url", "userInitiated"}
//                     {"ev": "contentLoading", "nav"}  {"ev": "navigationCompleted", "nav",
//                     "ok", "status"}  {"ev": "sourceChanged"}  {"ev": "message", "source",
//                     "json", "string"?}  {"ev": "request", "id", "url", "method", "headers",
//                     "body", "context"}  {"ev": "newWindow", "id", "url", "userInitiated"}
//                     {"ev": "permission", "id", "kind", "url", "userInitiated"}
//                     {"ev": "processFailed", "kind"}  {"ev": "control", "id", "do", ...}
//
// `origins` maps an origin the program names (its start page's) to the loopback server that
// plays it: requests to it are sent there unseen by the page, which keeps its origin.
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

import { launch } from "./cdp.mjs";

// The runtime's resource contexts (COREWEBVIEW2_WEB_RESOURCE_CONTEXT) by the engine's types.
const contexts = {
  Document: 1, Stylesheet: 2, Image: 3, Media: 4, Font: 5, Script: 6, XHR: 7, Fetch: 8,
  TextTrack: 9, EventSource: 10, WebSocket: 11, Manifest: 12, SignedExchange: 13, Ping: 14,
  CSPViolationReport: 15,
};
const kSourceDocument = 1;
// The engine names fetch() requests XHR where it stops them: such a request is of either
// context.
const kXhr = 7;
const kFetch = 8;

// The page side of the runtime's web messages: window.chrome.webview in every document, an
// event target whose postMessage hands the message, as JSON, to the host through a binding
// the page cannot keep (it is taken off the global object before any page script runs).
const webviewScript = (binding) => `(() => {
  const send = globalThis[${JSON.stringify(binding)}];
  delete globalThis[${JSON.stringify(binding)}];
  if (typeof send !== "function") return;
  class WebView extends EventTarget {
    postMessage(message) {
      const json = JSON.stringify(message);
      if (json === undefined) throw new TypeError("the message cannot be written as JSON");
      send(json);
    }
  }
  const webview = new WebView();
  // What the runtime asks its host about first: the microphone and camera, clipboard reads.
  const ask = globalThis[${JSON.stringify(binding + "Ask")}];
  delete globalThis[${JSON.stringify(binding + "Ask")}];
  const asked = new Map();
  let asks = 0;
  Object.defineProperty(globalThis, ${JSON.stringify(binding + "Answer")}, {
    value: (id) => {
      asked.get(id)?.();
      asked.delete(id);
    },
  });
  const askFirst = (kinds) =>
    Promise.all(kinds.map((kind) => new Promise((resolve) => {
      const id = ++asks;
      asked.set(id, resolve);
      ask(JSON.stringify({ id, kind, userInitiated: navigator.userActivation?.isActive ?? false }));
    })));
  const wrap = (object, name, kindsOf) => {
    const original = object?.[name];
    if (typeof original !== "function") return;
    Object.defineProperty(object, name, {
      value: function (...args) {
        return askFirst(kindsOf(...args)).then(() => original.apply(this, args));
      },
      writable: true,
      configurable: true,
    });
  };
  const media = (constraints) => [constraints?.audio && "microphone", constraints?.video && "camera"].filter(Boolean);
  wrap(globalThis.MediaDevices?.prototype, "getUserMedia", media);
  wrap(globalThis.Clipboard?.prototype, "readText", () => ["clipboardRead"]);
  wrap(globalThis.Clipboard?.prototype, "read", () => ["clipboardRead"]);
  Object.defineProperty(globalThis, ${JSON.stringify(binding + "Deliver")}, {
    value: (data) => {
      const event = new MessageEvent("message", { data });
      Object.defineProperty(event, "source", { value: webview });
      webview.dispatchEvent(event);
    },
  });
  const chrome = globalThis.chrome ?? {};
  Object.defineProperty(chrome, "webview", { value: webview, enumerable: true });
  if (!globalThis.chrome) globalThis.chrome = chrome;
})();`;

// A filter's URI is a wildcard string: "*" any run of characters, "?" any one.
function wildcard(pattern) {
  const source = [...pattern].map((c) => (c === "*" ? ".*" : c === "?" ? "." : c.replace(/[.+^${}()|[\]\\]/g, "\\$&")));
  return new RegExp(`^${source.join("")}$`, "s");
}

function originOf(url) {
  try {
    return new URL(url).origin;
  } catch {
    return "null";
  }
}

export class PageHost {
  // With `lateScripts`, a document script reaches the engine a turn after it was added, and
  // after the document of a navigation started meanwhile: the runtime completes the call
  // later, and a script not waited for may miss the first document.
  constructor({ origins = {}, log = () => {}, lateScripts = false } = {}) {
    this.origins = origins;
    this.lateScripts = lateScripts;
    this.lateQueue = [];
    this.log = log;
    this.server = net.createServer((socket) => this.connected(socket));
    this.controls = new Map();
    this.nextControl = 1;
    this.ended = new Promise((resolve) => (this.onEnded = resolve));
  }

  listen() {
    return new Promise((resolve) => this.server.listen(0, "127.0.0.1", () => resolve(this.server.address().port)));
  }

  // --- the stand-in's connection -------------------------------------------------------

  connected(socket) {
    if (this.socket) {
      socket.destroy();
      return;
    }
    this.socket = socket;
    let partial = "";
    socket.setEncoding("utf8");
    socket.on("data", (chunk) => {
      const parts = (partial + chunk).split("\n");
      partial = parts.pop();
      for (const line of parts) if (line) this.queue(JSON.parse(line));
    });
    socket.on("close", () => {
      this.socket = null;
      this.shutdown();
    });
    socket.on("error", () => {});
  }

  // Operations run one after another, in the order the program made its calls.
  queue(op) {
    this.chain = (this.chain ?? Promise.resolve()).then(() => this.operate(op)).catch((error) => {
      this.log(`page host: ${op.op}: ${error.message}`);
    });
  }

  tell(message) {
    if (this.socket) this.socket.write(JSON.stringify(message) + "\n");
  }

  // --- what the test asks of the window (answered by the stand-in on the UI thread) ----

  control(what) {
    const id = this.nextControl++;
    return new Promise((resolve) => {
      this.controls.set(id, resolve);
      this.tell({ ev: "control", id, ...what });
    });
  }

  // The renderer ends as if it had crashed.
  async crash() {
    await this.send("Page.crash").catch(() => {});
  }

  // The browser process ends as if it had crashed.
  killBrowser() {
    this.browser?.kill();
  }

  async shutdown() {
    const browser = this.browser;
    this.browser = null;
    if (browser) {
      browser.removeAllListeners("exit");
      await browser.send("Browser.close").catch(() => {});
      await Promise.race([browser.exited, new Promise((resolve) => setTimeout(resolve, 3000))]);
      browser.kill();
    }
    this.server.close();
    this.onEnded();
  }

  // --- operations --------------------------------------------------------------------

  send(method, params = {}) {
    if (!this.browser) return Promise.reject(new Error(`${method}: no browser`));
    return this.browser.send(method, params, this.session);
  }

  async operate(op) {
    switch (op.op) {
      case "environment":
        return this.environment(op);
      case "controller":
        return this.controller(op);
      case "bounds":
        return this.bounds(op);
      case "addScript":
        if (this.lateScripts) {
          setImmediate(() => (this.navigating ? this.lateQueue.push(op) : this.addScript(op)));
          return;
        }
        return this.addScript(op);
      case "removeScript":
        return this.send("Page.removeScriptToEvaluateOnNewDocument", { identifier: op.identifier });
      // Not waited for: the navigation needs the program's answers to its events first.
      // The engine takes a session's commands in the order they are sent.
      case "navigate":
        this.navigating = this.lateScripts;
        this.send("Page.navigate", { url: op.url }).catch((error) => this.log(error.message));
        return;
      case "reload":
        this.send("Page.reload", { ignoreCache: false }).catch((error) => this.log(error.message));
        return;
      case "stop":
        return this.send("Page.stopLoading");
      case "eval":
        this.evaluate(op);
        return;
      case "post":
        return this.post(op);
      case "filters":
        this.filters = op.list.map((f) => ({ ...f, match: wildcard(f.uri) }));
        return;
      case "respond":
        return this.respond(op);
      case "continue":
        return this.proceed(op.id);
      case "navigation":
        return this.navigationDecided(op);
      case "newWindow":
        return this.newWindowDecided(op);
      case "permission":
        return this.permissionDecided(op);
      case "done": {
        const resolve = this.controls.get(op.id);
        this.controls.delete(op.id);
        return resolve?.(op.value);
      }
      case "close":
        return this.shutdown();
      default:
        this.log(`page host: unknown operation ${op.op}`);
    }
  }

  addScript(op) {
    this.send("Page.addScriptToEvaluateOnNewDocument", { source: op.source }).then(
      ({ identifier }) => this.tell({ ev: "scriptAdded", id: op.id, identifier }),
      (error) => this.log(error.message),
    );
  }

  async environment({ id, args, profile }) {
    const userDataDir = profile
      ? path.join(profile, "EBWebView")
      : fs.mkdtempSync(path.join(os.tmpdir(), "valdrun-pages-"));
    fs.mkdirSync(userDataDir, { recursive: true });
    try {
      this.browser = launch({ args: (args ?? "").split(/\s+/).filter(Boolean), userDataDir });
      this.browser.on("event", (sessionId, method, params) => this.event(sessionId, method, params));
      this.browser.on("exit", () => this.tell({ ev: "processFailed", kind: "browser" }));
      await this.browser.send("Browser.getVersion");
      this.tell({ ev: "environment", id });
    } catch (error) {
      this.tell({ ev: "environment", id, error: error.message });
    }
  }

  async controller({ id, width, height }) {
    try {
      const targets = await this.browser.send("Target.getTargets");
      let target = targets.targetInfos.find((t) => t.type === "page");
      const targetId = target ? target.targetId : (await this.browser.send("Target.createTarget", { url: "about:blank" })).targetId;
      this.targetId = targetId;
      await this.browser.send("Target.setDiscoverTargets", { discover: true });
      const { sessionId } = await this.browser.send("Target.attachToTarget", { targetId, flatten: true });
      this.session = sessionId;
      this.frames = new Map();
      this.contextsToFrames = new Map();
      this.framesToContexts = new Map();
      this.framesCreated = new Map();
      this.asks = new Map();
      this.nextAsk = 0;
      this.requests = new Map();
      this.navigations = new Map();
      this.filters = [];
      this.nav = 0;
      this.binding = `__standin_${Math.random().toString(36).slice(2)}`;
      await this.send("Page.enable");
      await this.send("Page.setLifecycleEventsEnabled", { enabled: true });
      await this.send("Runtime.enable");
      await this.send("Inspector.enable").catch(() => {});
      await this.send("Runtime.addBinding", { name: this.binding });
      await this.send("Runtime.addBinding", { name: this.binding + "Ask" });
      await this.send("Page.addScriptToEvaluateOnNewDocument", { source: webviewScript(this.binding) });
      await this.send("Fetch.enable", { patterns: [{ urlPattern: "*", requestStage: "Request" }] });
      const { frameTree } = await this.send("Page.getFrameTree");
      this.mainFrame = frameTree.frame.id;
      this.frames.set(this.mainFrame, frameTree.frame);
      await this.bounds({ width, height });
      this.tell({ ev: "controller", id });
    } catch (error) {
      this.tell({ ev: "controller", id, error: error.message });
    }
  }

  bounds({ width, height }) {
    if (!(width > 0 && height > 0)) return;
    return this.send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: false });
  }

  // ExecuteScript: in the top document, the result as JSON ("null" for what JSON cannot
  // write, and for a script that throws).
  async evaluate({ id, script, frame }) {
    let json = "null";
    try {
      const where = frame ? { contextId: this.framesToContexts.get(frame) ?? -1 } : {};
      const r = await this.send("Runtime.evaluate", { expression: script, returnByValue: true, awaitPromise: false, ...where });
      if (!r.exceptionDetails) json = JSON.stringify(r.result.value) ?? "null";
    } catch (error) {
      this.log(`ExecuteScript: ${error.message}`);
    }
    this.tell({ ev: "evalDone", id, json });
  }

  // PostWebMessageAsJson / AsString: the document's chrome.webview "message" event (the
  // top document's, or a frame's).
  post(op) {
    const data = op.string !== undefined ? JSON.stringify(op.string) : op.json;
    const expression = `globalThis[${JSON.stringify(this.binding + "Deliver")}]?.(${data})`;
    if (op.frame && !this.framesToContexts.has(op.frame)) return;
    const where = op.frame ? { contextId: this.framesToContexts.get(op.frame) } : {};
    return this.send("Runtime.evaluate", { expression, ...where }).catch(() => {});
  }

  // --- the engine's events -----------------------------------------------------------

  event(sessionId, method, params) {
    if (method === "Target.targetCreated") return this.targetCreated(params.targetInfo);
    if (sessionId !== this.session) return;
    switch (method) {
      case "Fetch.requestPaused":
        return this.paused(params);
      case "Page.frameAttached":
        return this.frameAttached(params);
      case "Page.frameNavigated":
        this.frames.set(params.frame.id, params.frame);
        if (params.frame.id !== this.mainFrame) this.tell({ ev: "frameNamed", frame: params.frame.id, name: params.frame.name ?? "" });
        if (params.frame.id === this.mainFrame) {
          // Scripts that came too late for this document are there for the next.
          this.navigating = false;
          const late = this.lateQueue.splice(0);
          if (late.length) this.log(`${late.length} document scripts came after the document of ${params.frame.url}`);
          for (const op of late) this.addScript(op);
          this.tell({ ev: "sourceChanged", url: params.frame.url + (params.frame.urlFragment ?? "") });
          this.tell({ ev: "contentLoading", nav: this.nav });
        }
        return;
      case "Page.frameDetached":
        this.frames.delete(params.frameId);
        if (params.reason !== "swap") this.tell({ ev: "frameDestroyed", frame: params.frameId });
        return;
      case "Page.lifecycleEvent":
        if (params.frameId === this.mainFrame && params.name === "load")
          this.tell({ ev: "navigationCompleted", nav: this.nav, ok: true, status: 200 });
        return;
      case "Page.windowOpen":
        return this.windowOpen(params);
      case "Runtime.executionContextCreated": {
        const { id, auxData } = params.context;
        if (auxData?.isDefault) {
          this.contextsToFrames.set(id, auxData.frameId);
          this.framesToContexts.set(auxData.frameId, id);
        }
        return;
      }
      case "Runtime.executionContextDestroyed": {
        const frameId = this.contextsToFrames.get(params.executionContextId);
        this.contextsToFrames.delete(params.executionContextId);
        if (this.framesToContexts.get(frameId) === params.executionContextId) this.framesToContexts.delete(frameId);
        return;
      }
      case "Runtime.executionContextsCleared":
        this.contextsToFrames.clear();
        this.framesToContexts.clear();
        return;
      case "Runtime.bindingCalled":
        return this.message(params);
      case "Inspector.targetCrashed":
        return this.tell({ ev: "processFailed", kind: "render" });
    }
  }

  // FrameCreated carries the frame's name (its element's name attribute); what the frame
  // says waits until the program has its frame.
  frameAttached({ frameId, parentFrameId }) {
    // Told in the order the engine attached them, whatever order the lookups end in.
    const name = this.frameName(frameId);
    const created = (this.framesTold = (this.framesTold ?? Promise.resolve()).then(async () => {
      this.tell({
        ev: "frameCreated",
        frame: frameId,
        name: await name,
        parent: parentFrameId === this.mainFrame ? "" : parentFrameId,
      });
    }));
    this.framesCreated.set(frameId, created);
  }

  async frameName(frameId) {
    try {
      const { backendNodeId } = await this.send("DOM.getFrameOwner", { frameId });
      const { node } = await this.send("DOM.describeNode", { backendNodeId });
      const attributes = node.attributes ?? [];
      const at = attributes.indexOf("name");
      return at >= 0 && at % 2 === 0 ? attributes[at + 1] : "";
    } catch {
      // A frame gone meanwhile has no owner.
      return "";
    }
  }

  // chrome.webview.postMessage: the top document's reach the view's WebMessageReceived, an
  // iframe's its frame's.
  async message({ name, payload, executionContextId }) {
    const frameId = this.contextsToFrames.get(executionContextId);
    const frame = this.frames.get(frameId);
    if (!frame) return;
    if (name === this.binding + "Ask") return this.permission(frameId, frame, JSON.parse(payload));
    if (name !== this.binding) return;
    const message = { ev: "message", source: frame.url + (frame.urlFragment ?? ""), json: payload };
    if (frameId !== this.mainFrame) {
      message.frame = frameId;
      await this.framesCreated.get(frameId);
    }
    const value = JSON.parse(payload);
    if (typeof value === "string") message.string = value;
    this.tell(message);
  }

  // Every request of the page stops here. The start of a top-level document is the view's
  // NavigationStarting (which may cancel it); a request a filter covers is then the view's
  // WebResourceRequested; the rest go on, the played origins to their loopback servers.
  async paused(params) {
    const { requestId, request, resourceType, frameId } = params;
    const entry = { params, frameId };
    this.requests.set(requestId, entry);
    if (resourceType === "Document" && frameId === this.mainFrame && !params.redirectedRequestId) {
      const id = ++this.nav;
      this.navigations.set(id, requestId);
      this.tell({ ev: "navigationStarting", id, url: request.url + (request.urlFragment ?? ""),
                  userInitiated: false });
      return;
    }
    this.filtered(requestId);
  }

  navigationDecided({ id, cancel }) {
    const requestId = this.navigations.get(id);
    this.navigations.delete(id);
    if (requestId === undefined) return;
    if (cancel) {
      this.requests.delete(requestId);
      this.tell({ ev: "navigationCompleted", nav: id, ok: false, status: "OPERATION_CANCELED" });
      return this.send("Fetch.failRequest", { requestId, errorReason: "Aborted" }).catch(() => {});
    }
    return this.filtered(requestId);
  }

  // Which filters reach a request: the old filter the top document and frames of its
  // origin, a filter with request source kinds Document every frame.
  covered({ params, frameId }) {
    const context = contexts[params.resourceType] ?? 16;
    const top = this.frames.get(this.mainFrame);
    const frame = this.frames.get(frameId);
    const from =
      params.resourceType === "Document" ? originOf(params.request.url) : frame?.securityOrigin ?? originOf(frame?.url);
    const sameOrigin = frameId === this.mainFrame || (top && from === (top.securityOrigin ?? originOf(top.url)));
    return (this.filters ?? []).some((f) => {
      if (f.context !== 0 && f.context !== context && !(context === kXhr && f.context === kFetch)) return false;
      if (!f.match.test(params.request.url)) return false;
      if (f.kinds === undefined) return sameOrigin;
      return (f.kinds & kSourceDocument) !== 0;
    });
  }

  filtered(requestId) {
    const entry = this.requests.get(requestId);
    if (!entry) return;
    const { params } = entry;
    if (!this.covered(entry)) return this.proceed(requestId);
    const { request } = params;
    const headers = Object.entries(request.headers);
    // The engine leaves Origin out of what it shows here for some requests that carry it
    // on the wire; the runtime's request has it as sent.
    if (!headers.some(([name]) => name.toLowerCase() === "origin")) {
      const origin = this.requestOrigin(entry);
      if (origin) headers.push(["Origin", origin]);
    }
    let body = "";
    if (request.postDataEntries) {
      body = Buffer.concat(request.postDataEntries.map((e) => Buffer.from(e.bytes ?? "", "base64"))).toString("base64");
    } else if (request.postData !== undefined) {
      body = Buffer.from(request.postData, "utf8").toString("base64");
    }
    this.tell({
      ev: "request",
      id: requestId,
      url: request.url,
      method: request.method,
      headers,
      body,
      context: contexts[params.resourceType] ?? 16,
    });
  }

  // The Origin a browser sends: with every request that is not a GET or HEAD, and with a
  // cross-origin one in CORS mode (fetch and XHR).
  requestOrigin({ params, frameId }) {
    const frame = this.frames.get(frameId);
    if (!frame) return null;
    const origin = frame.securityOrigin ?? originOf(frame.url);
    const method = params.request.method;
    const cors = ["Fetch", "XHR"].includes(params.resourceType) && originOf(params.request.url) !== origin;
    return method !== "GET" && method !== "HEAD" ? origin : cors ? origin : null;
  }

  respond({ id, status, reason, headers, body }) {
    if (!this.requests.delete(id)) return;
    return this.send("Fetch.fulfillRequest", {
      requestId: id,
      responseCode: status,
      responsePhrase: reason || undefined,
      responseHeaders: headers.map(([name, value]) => ({ name, value })),
      body,
    }).catch((error) => this.log(`respond: ${error.message}`));
  }

  // On to the network; a played origin's requests to its loopback server.
  proceed(requestId) {
    const entry = this.requests.get(requestId);
    if (!entry) return;
    this.requests.delete(requestId);
    const url = new URL(entry.params.request.url);
    const played = this.origins[url.origin];
    const params = { requestId };
    if (played) params.url = played + url.pathname + url.search;
    return this.send("Fetch.continueRequest", params).catch((error) => this.log(`continue: ${error.message}`));
  }

  // --- new windows -------------------------------------------------------------------

  windowOpen({ url, userGesture }) {
    const id = (this.nextWindow = (this.nextWindow ?? 0) + 1);
    this.openings = this.openings ?? new Map();
    this.openings.set(id, { url });
    this.tell({ ev: "newWindow", id, url, userInitiated: !!userGesture });
  }

  targetCreated(info) {
    if (info.type !== "page" || info.openerId !== this.targetId) return;
    this.opened = this.opened ?? [];
    this.opened.push(info.targetId);
    this.closeHandled();
  }

  newWindowDecided({ id, handled }) {
    this.openings?.delete(id);
    if (handled) {
      this.toClose = (this.toClose ?? 0) + 1;
      this.closeHandled();
    }
  }

  // A window the program handled (and gave no window of its own) does not open.
  closeHandled() {
    while ((this.toClose ?? 0) > 0 && this.opened?.length) {
      this.toClose--;
      const targetId = this.opened.shift();
      this.browser?.send("Target.closeTarget", { targetId }).catch(() => {});
    }
  }

  // --- permissions ------------------------------------------------------------------

  permission(frameId, frame, { id, kind, userInitiated }) {
    const askId = ++this.nextAsk;
    this.asks.set(askId, { frameId, id, kind, origin: frame.securityOrigin ?? originOf(frame.url) });
    this.tell({
      ev: "permission",
      id: askId,
      kind,
      url: frame.url,
      userInitiated,
      frame: frameId === this.mainFrame ? "" : frameId,
    });
  }

  // The state the program set is the engine's for that origin before the page's call goes on;
  // Default leaves the engine to decide.
  async permissionDecided({ id, state }) {
    const ask = this.asks.get(id);
    this.asks.delete(id);
    if (!ask) return;
    const name = { microphone: "microphone", camera: "camera", clipboardRead: "clipboard-read" }[ask.kind];
    if (name && (state === "allow" || state === "deny")) {
      await this.browser
        .send("Browser.setPermission", {
          origin: ask.origin,
          permission: { name },
          setting: state === "allow" ? "granted" : "denied",
        })
        .catch((error) => this.log(`permission: ${error.message}`));
    }
    const contextId = this.framesToContexts.get(ask.frameId);
    if (contextId === undefined) return;
    const expression = `globalThis[${JSON.stringify(this.binding + "Answer")}]?.(${ask.id})`;
    await this.send("Runtime.evaluate", { expression, contextId }).catch(() => {});
  }
}
