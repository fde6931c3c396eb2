// Sends this document's frame towards the start page's origin and leaves that navigation in
// a state that never makes a new document: "pending" (the server never answers), "stopped"
// (window.stop() once it is under way) or "204" (answered No Content). While such a
// navigation is under way the engine fails every load the document starts, the bridge's
// custom-scheme requests and the harness's reports among them.
window.leaveForStartOrigin = async (state, tag) => {
  const kept = window.fetch.bind(window);
  const reached = () => kept(`{{A}}/reached?${tag}`).then(() => true, () => false);
  location.href = `{{A}}/${state === "204" ? "204" : "pending"}?${tag}`;
  if (state === "204") {
    // The first question answered was asked once the engine had the 204 and stayed: the
    // server answers only after the 204, and loads asked before fail while it is under way.
    while (!(await reached())) await new Promise((resolve) => setTimeout(resolve, 50));
    return;
  }
  // Settles once the navigation is under way: failed when the engine stops the document's
  // loads as it starts, or answered when its request has reached the server.
  await reached();
  if (state === "stopped") window.stop();
};
window.siteOrigins = { B: "{{B}}", C: "{{C}}" };
