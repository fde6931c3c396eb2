// Runs one end-to-end case against the desktop program: serves the case's pages from two
// loopback origins, starts the program on the first, collects what the page reports,
// checks the window from the outside, closes it as a user would (WM_DELETE_WINDOW) and
// checks the exit code.
//
//   node run.mjs <program> <x11_window> <case>
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

import { cases } from "./cases.mjs";

const [program, x11Window, caseName] = process.argv.slice(2);
const pagesDir = path.join(path.dirname(new URL(import.meta.url).pathname), "pages");
const kReportTimeoutMs = 15000;
const kExitTimeoutMs = 10000;

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

// Both origins serve the same pages; {{A}} and {{B}} in a page stand for the two origins.
// Reports come back as POST /report to either, single outcomes as POST /progress.
function startServer(origins, onReport, onProgress) {
  const server = http.createServer((req, res) => {
    res.setHeader("Access-Control-Allow-Origin", "*");
    if (req.method === "POST" && (req.url === "/report" || req.url === "/progress")) {
      let body = "";
      req.on("data", (chunk) => (body += chunk));
      req.on("end", () => {
        res.end();
        (req.url === "/report" ? onReport : onProgress)(JSON.parse(body));
      });
      return;
    }
    const file = path.join(pagesDir, path.normalize(new URL(req.url, "http://x").pathname));
    if (!file.startsWith(pagesDir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.statusCode = 404;
      res.end();
      return;
    }
    const text = fs.readFileSync(file, "utf8").replaceAll("{{A}}", origins.a).replaceAll("{{B}}", origins.b);
    res.setHeader("Content-Type", types[path.extname(file)] || "application/octet-stream");
    res.end(text);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function deadline(ms, what) {
  let timer;
  const promise = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
  });
  return { promise, cancel: () => clearTimeout(timer) };
}

// The engine's helper processes outlive the program for a moment, still writing to the
// profile; they are known by the private data folder in their environment. Waits for them
// to end, and ends those that linger.
async function helpersGone(dataHome, timeoutMs = 10000) {
  const marker = `XDG_DATA_HOME=${dataHome}\0`;
  const helpers = () =>
    fs.readdirSync("/proc").filter((pid) => {
      try {
        return /^\d+$/.test(pid) && fs.readFileSync(`/proc/${pid}/environ`, "latin1").includes(marker);
      } catch {
        return false;
      }
    });
  const end = Date.now() + timeoutMs;
  let left = helpers();
  while (left.length > 0 && Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    left = helpers();
  }
  for (const pid of left) {
    console.warn(`helper process ${pid} outlived the program by ${timeoutMs} ms; ending it`);
    process.kill(Number(pid), "SIGKILL");
  }
}

// One run of the program on `page`; resolves with the page's report, the window as X sees
// it, the exit code and stderr.
async function runProgram(state, page, dataHome, extraEnv) {
  const reported = new Promise((resolve) => (state.onReport = resolve));
  const child = spawn(program, [], {
    env: {
      ...process.env,
      VALDRUN_E2E_START_URL: `${state.origins.a}/${page}`,
      NO_AT_BRIDGE: "1",
      XDG_DATA_HOME: dataHome,
      XDG_CACHE_HOME: path.join(dataHome, "cache"),
      ...extraEnv,
    },
    stdio: ["ignore", "inherit", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(signal ?? code)));

  try {
    const wait = deadline(kReportTimeoutMs, `the report of ${page}`);
    const report = await Promise.race([reported, wait.promise, exited.then(() => wait.promise)]);
    wait.cancel();
    const { stdout } = await promisify(execFile)(x11Window, ["info", String(child.pid)]);
    const [width, height, icon, ...title] = stdout.trim().split(" ");
    const window = { width: Number(width), height: Number(height), icon, title: title.join(" ") };
    await promisify(execFile)(x11Window, ["close", String(child.pid)]);
    const waitExit = deadline(kExitTimeoutMs, "the program to exit after WM_DELETE_WINDOW");
    const exitCode = await Promise.race([exited, waitExit.promise]);
    waitExit.cancel();
    await helpersGone(dataHome);
    return { report, window, exitCode, stderr };
  } catch (error) {
    child.kill("SIGKILL");
    error.message += `\noutcomes so far: ${JSON.stringify(state.progress, null, 2)}\nprogram stderr:\n${stderr}`;
    throw error;
  }
}

async function main() {
  const testCase = cases[caseName];
  if (!testCase) throw new Error(`no case ${caseName}; cases: ${Object.keys(cases).join(", ")}`);
  const state = { origins: {}, onReport: () => {}, progress: {} };
  const servers = [];
  for (let i = 0; i < 2; i++) {
    servers.push(
      await startServer(state.origins, (r) => state.onReport(r), (p) => Object.assign(state.progress, p)),
    );
  }
  state.origins.a = `http://127.0.0.1:${servers[0].address().port}`;
  state.origins.b = `http://127.0.0.1:${servers[1].address().port}`;
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), "valdrun-e2e-"));
  try {
    const runs = [];
    for (const page of testCase.pages) {
      const run = await runProgram(state, page, dataHome, testCase.env?.(dataHome));
      assert.equal(run.exitCode, 0, `exit code after WM_DELETE_WINDOW; stderr:\n${run.stderr}`);
      runs.push(run);
    }
    testCase.check(runs, { ...state.origins, dataHome, program: fs.realpathSync(program) });
  } finally {
    for (const server of servers) server.close();
    await helpersGone(dataHome);
    fs.rmSync(dataHome, { recursive: true, force: true });
  }
}

main().then(
  () => console.log(`${caseName}: passed`),
  (error) => {
    console.error(`${caseName}: ${error.stack || error}`);
    process.exit(1);
  },
);
