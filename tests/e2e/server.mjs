// The loopback servers that play a case's origins, shared by the runners of the Linux
// program (run.mjs) and of the Windows one (tests/win32/pages/e2e.mjs).
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const pagesDir = path.join(path.dirname(new URL(import.meta.url).pathname), "pages");

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

// Both origins serve the same pages; {{A}} and {{B}} in a page stand for the two origins,
// and {{C}} for the second one's port reached as localhost: another site, not only another
// origin. Reports come back as POST /report to either, single outcomes as POST /progress.
// Every page served is counted in `served` by its path, which a page may ask for (GET
// /served/<path>). A case's own files (`files`: path to { file, type }) are served as they
// are. Navigations that never become a document: /pending?<tag> is never answered,
// /204?<tag> is answered 204 No Content, and /reached?<tag> answers once the request of
// that tag has come (and its 204 is written); `reached` keeps those tags.
// `aliases` names pages by other paths (the Windows program's start page path, say).
export function makeServer(origins, served, files, onReport, onProgress, { aliases = {}, reached = tagged() } = {}) {
  return http.createServer((req, res) => {
    res.setHeader("Access-Control-Allow-Origin", "*");
    const { pathname, search } = new URL(req.url, "http://x");
    if (pathname === "/pending") return reached.arrived(search);
    if (pathname === "/204") {
      res.statusCode = 204;
      res.end(() => reached.arrived(search));
      return;
    }
    if (pathname === "/reached") {
      reached.when(search).then(() => res.end());
      return;
    }
    if (req.method === "POST" && (req.url === "/report" || req.url === "/progress")) {
      let body = "";
      req.on("data", (chunk) => (body += chunk));
      req.on("end", () => {
        res.end();
        (req.url === "/report" ? onReport : onProgress)(JSON.parse(body));
      });
      return;
    }
    if (req.url.startsWith("/served/")) {
      res.setHeader("Content-Type", "application/json");
      res.end(JSON.stringify(served[req.url.slice("/served".length)] ?? 0));
      return;
    }
    const own = files[pathname];
    if (own) {
      res.setHeader("Content-Type", own.type);
      res.end(fs.readFileSync(own.file));
      return;
    }
    const file = path.join(pagesDir, path.normalize(aliases[pathname] ?? pathname));
    if (!file.startsWith(pagesDir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.statusCode = 404;
      res.end();
      return;
    }
    const text = fs
      .readFileSync(file, "utf8")
      .replaceAll("{{A}}", origins.a)
      .replaceAll("{{B}}", origins.b)
      .replaceAll("{{C}}", origins.c);
    res.setHeader("Content-Type", types[path.extname(file)] || "application/octet-stream");
    res.end(text);
    served[req.url] = (served[req.url] ?? 0) + 1;
  });
}

// The tags of navigations that arrived, shared by the servers of one case, so that a page of
// one origin may wait for a navigation another origin received.
export function tagged() {
  const tags = new Map();
  const entry = (tag) => {
    if (!tags.has(tag)) {
      let resolve;
      const done = new Promise((r) => (resolve = r));
      tags.set(tag, { done, resolve });
    }
    return tags.get(tag);
  };
  return { arrived: (tag) => entry(tag).resolve(), when: (tag) => entry(tag).done };
}

// Port 0 takes any free port.
export function listen(server, port = 0) {
  return new Promise((resolve) => server.listen(port, "127.0.0.1", () => resolve(server.address().port)));
}

// A loopback port nobody listens on, for now.
export async function closedPort() {
  const probe = http.createServer();
  const port = await listen(probe);
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

export function deadline(ms, what) {
  let timer;
  const promise = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
  });
  return { promise, cancel: () => clearTimeout(timer) };
}

// Resolves once a page has reported the outcome of the check named `name`.
export function progressed(state, name) {
  return new Promise((resolve) => {
    const look = () => {
      const key = Object.keys(state.progress).find((k) => k.endsWith(" " + name));
      if (key) return resolve(state.progress[key]);
      state.waiters.push(look);
    };
    look();
  });
}


// Resolves once a page has reported the check `name` after a close request it refused;
// rejects if the program exits meanwhile.
export async function heldOpenUntil(state, name, exited, timeoutMs) {
  const seen = () => Object.keys(state.progress).some((key) => key.endsWith(` ${name}`));
  const waitSeen = deadline(timeoutMs, `the page's "${name}" after the first close`);
  try {
    await Promise.race([
      (async () => {
        while (!seen()) await new Promise((resolve) => setTimeout(resolve, 50));
      })(),
      waitSeen.promise,
      exited.then(() => Promise.reject(new Error("the program exited on a close request a page refused"))),
    ]);
  } finally {
    waitSeen.cancel();
  }
}
