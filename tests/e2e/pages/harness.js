// Shared by the test pages: named checks whose outcomes (values or error texts) go back to
// the test runner in one report.
window.e2e = (() => {
  const results = {};
  // Kept before a page replaces fetch. Every outcome also goes back at once, so that a run
  // that stalls shows how far it got.
  const post = window.fetch.bind(window);
  const progress = (name, value) =>
    post("{{A}}/progress", { method: "POST", body: JSON.stringify({ [location.href + " " + name]: value }) });
  return {
    results,
    async check(name, fn) {
      try {
        results[name] = await fn();
      } catch (error) {
        results[name] = { rejected: error instanceof Error ? `${error.name}: ${error.message}` : error };
      }
      // Waited for, so that a page may leave for another document right after a check
      // without the navigation cancelling its outcome on the way.
      await progress(name, results[name]).catch(() => {});
    },
    // A property's type and the attributes it has: "object writable enumerable".
    describe(object, key) {
      const d = Object.getOwnPropertyDescriptor(object, key);
      if (!d) return "absent";
      const attributes = ["writable", "enumerable", "configurable"].filter((a) => d[a]);
      return [typeof d.value, ...attributes].join(" ");
    },
    // The bridge as this document sees it: each property's type and attributes.
    describeBridge() {
      const describe = (object, key) => this.describe(object, key);
      const deeplyFrozen = (value) =>
        Object.isFrozen(value) && Object.values(value).every((v) => typeof v !== "object" || deeplyFrozen(v));
      const internals = window.__HOST_INTERNALS__;
      const members = ["plugins", "postMessage", "metadata", "__HOST_PATTERN__", "ipc"];
      members.push("convertFileSrc", "transformCallback", "invoke");
      return {
        window: Object.fromEntries(
          ["isHost", "__HOST_INTERNALS__", "ipc", "__internal_unstable_listeners_function_id__"].map((k) => [
            k,
            describe(window, k),
          ]),
        ),
        internals: Object.fromEntries(members.map((k) => [k, describe(internals, k)])),
        isHost: window.isHost,
        ipcFrozen: Object.isFrozen(window.ipc) && Object.isFrozen(internals.ipc),
        pattern: [JSON.stringify(internals.__HOST_PATTERN__), deeplyFrozen(internals.__HOST_PATTERN__)],
        labels: [internals.metadata.currentWindow.label, internals.metadata.currentWebview.label],
        url: internals.convertFileSrc("plugin:event|listen", "ipc"),
      };
    },
    // From now on this document's fetch fails, as a blocked custom scheme would; it keeps
    // the invoke key the bridge tried to send.
    blockFetch() {
      const seen = {};
      window.fetch = (url, init) => {
        seen.key = new Headers(init && init.headers).get("Host-Invoke-Key");
        return Promise.reject(new TypeError("fetch blocked by the test page"));
      };
      return seen;
    },
    // Listens for the main window's close request and never lets go: the window stays open
    // for as long as the host keeps this listener. Resolves with the listener id's type.
    listenForClose() {
      const { invoke, transformCallback } = window.__HOST_INTERNALS__;
      return invoke("plugin:event|listen", {
        event: "host://close-requested",
        target: { kind: "Window", label: "main" },
        handler: transformCallback(() => {}),
      }).then((id) => typeof id);
    },
    report(origin) {
      return post(`${origin}/report`, { method: "POST", body: JSON.stringify(results) });
    },
  };
})();
