// valdrun.exe under Wine with the page-running stand-in runtime (chromium behind it): what a
// page sees of the web view glue. The start page reports each finding to the loopback
// server that plays its origin; the test ends when all are in, or at its time limit.
//   - the bridge exists when the first document's own script runs;
//   - window.ipc is frozen, and once the custom scheme fails the call is answered over it,
//     even when the page swapped the runtime's postMessage beforehand;
//   - a call with a wrong invoke key is neither answered nor passed on to the network;
//   - a frame of another origin has its calls seen, and refused as a remote page's;
//   - window.open opens nothing.
//
//   node glue_pages_test.mjs <valdrun.exe> <page-running WebView2Loader.dll>
// (inside scripts/lib/wine-fixture run-script)
import http from "node:http";

import { startProgram } from "./pages/program.mjs";

const [program, standIn] = process.argv.slice(2);
const failures = [];
const expect = (label, ok, detail = "") => {
  console.log(`${ok ? "ok  " : "FAIL"} ${label}`);
  if (!ok) failures.push(`${label}: ${detail}`);
};

const startPage = (frameUrl, popupUrl) => `<!doctype html><html><body><script>
const early = typeof window.__HOST_INTERNALS__?.invoke === "function";
const realFetch = window.fetch.bind(window);
const report = (name, value) =>
  realFetch("/report", { method: "POST", body: JSON.stringify({ name, value }) });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const within = (promise, ms) =>
  Promise.race([promise.then((value) => ({ value }), (error) => ({ error: String(error) })), sleep(ms).then(() => "no answer")]);
report("early", early);
(async () => {
  // Nothing answers a wrong key; the request must not go on either (it would fail or be answered).
  let wrongKey = "pending";
  realFetch("http://ipc.localhost/greet", {
    method: "POST",
    headers: { "Content-Type": "application/json", "Host-Invoke-Key": "00000000000000000000",
               "Host-Callback": "1", "Host-Error": "2" },
    body: "{}",
  }).then(() => (wrongKey = "answered"), (error) => (wrongKey = "failed: " + error));
  await sleep(3000);
  await report("wrongKey", wrongKey);

  const descriptor = Object.getOwnPropertyDescriptor(window, "ipc");
  await report("ipc", {
    own: !!descriptor,
    writable: descriptor?.writable ?? null,
    configurable: descriptor?.configurable ?? null,
    frozen: Object.isFrozen(window.ipc),
  });
  let swappedUsed = false;
  try {
    Object.getPrototypeOf(window.chrome.webview).postMessage = function () { swappedUsed = true; };
  } catch {}
  try { window.ipc.postMessage = () => {}; } catch {}
  window.fetch = () => Promise.reject(new TypeError("the custom scheme is blocked here"));
  const version = await within(window.__HOST_INTERNALS__.invoke("plugin:app|version"), 10000);
  window.fetch = realFetch;
  await report("fallback", { version, swappedUsed });

  const opened = window.open(${JSON.stringify(popupUrl)});
  await report("opened", opened === null ? "null" : "a window");

  const frame = document.createElement("iframe");
  frame.src = ${JSON.stringify(frameUrl)};
  document.body.appendChild(frame);
})();
</script></body></html>`;

const framePage = `<!doctype html><html><body><script>
(async () => {
  const answer = await Promise.race([
    window.__HOST_INTERNALS__.invoke("plugin:app|version").then((value) => ({ value }), (error) => ({ error: String(error) })),
    new Promise((resolve) => setTimeout(() => resolve("no answer"), 10000)),
  ]);
  await fetch("/report", { method: "POST", body: JSON.stringify({ name: "frame", value: answer }) });
})();
</script></body></html>`;

const reports = new Map();
let popupLoaded = false;
let allIn;
const everything = new Promise((resolve) => (allIn = resolve));
const wanted = ["early", "wrongKey", "ipc", "fallback", "opened", "frame"];
const server = http.createServer((request, response) => {
  const url = new URL(request.url, "http://127.0.0.1");
  let body = "";
  request.on("data", (chunk) => (body += chunk));
  request.on("end", () => {
    const own = `http://127.0.0.1:${server.address().port}`;
    if (url.pathname === "/yun.html") {
      response.writeHead(200, { "Content-Type": "text/html" });
      return response.end(startPage(`${own}/frame.html`, `${own}/popup.html`));
    }
    if (url.pathname === "/frame.html") {
      response.writeHead(200, { "Content-Type": "text/html" });
      return response.end(framePage);
    }
    if (url.pathname === "/popup.html") popupLoaded = true;
    if (url.pathname === "/report") {
      const { name, value } = JSON.parse(body);
      reports.set(name, value);
      if (wanted.every((w) => reports.has(w))) allIn();
    }
    response.writeHead(204, { "Access-Control-Allow-Origin": "*" });
    response.end();
  });
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));

const run = await startProgram({ program, standIn, server: `http://127.0.0.1:${server.address().port}` });
const limit = new Promise((resolve) => setTimeout(() => resolve("limit"), 90000).unref());
const how = await Promise.race([everything.then(() => "all in"), run.exited.then(() => "exited"), limit]);
const calls = run.calls();
const code = await run.stop();
server.close();

expect("every finding came in", how === "all in", `${how}; got ${[...reports.keys()].join(", ")}`);
expect("the program ended cleanly", code === 0, `exit ${code}, stderr ${run.stderr()}`);
expect("the bridge is there when the first document's own script runs", reports.get("early") === true,
       JSON.stringify(reports.get("early")));
expect("a call with a wrong key stays pending: no answer, nothing passed on", reports.get("wrongKey") === "pending",
       JSON.stringify(reports.get("wrongKey")));
const ipc = reports.get("ipc");
expect("window.ipc is the window's own, frozen, neither writable nor configurable",
       ipc?.own === true && ipc.frozen === true && ipc.writable === false && ipc.configurable === false,
       JSON.stringify(ipc));
const fallback = reports.get("fallback");
expect("with the custom scheme failing, the call is answered over window.ipc",
       typeof fallback?.version?.value === "string" && fallback.version.value.length > 0, JSON.stringify(fallback));
expect("window.ipc sends through the runtime's function as it was at creation", fallback?.swappedUsed === false,
       JSON.stringify(fallback));
expect("a frame of another origin is heard and refused as a remote page",
       JSON.stringify(reports.get("frame")) === JSON.stringify({ error: "Command plugin:app|version not allowed by ACL" }),
       JSON.stringify(reports.get("frame")));
expect("window.open is handled by the program, which opens no window",
       calls.includes("ICoreWebView2NewWindowRequestedEventArgs.put_Handled 1"),
       calls.filter((c) => c.includes("NewWindow")).join("; "));
if (popupLoaded) console.log("note: the engine fetched the popup's page before the runtime closed it");

for (const failure of failures) console.log("FAIL:", failure);
process.exit(failures.length ? 1 : 0);
