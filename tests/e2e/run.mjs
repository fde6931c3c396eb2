// Runs one end-to-end case against the desktop program: serves the case's pages from two
// loopback origins, starts the program on the first, collects what the page reports,
// checks the window from the outside, closes it as a user would (WM_DELETE_WINDOW) and
// checks the exit code. A case may start the program while the first origin's port is still
// closed, and may play the user while the program runs (its `drive`).
//
//   node run.mjs <program> <x11_window> <drag_source> <case>
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

import { cases } from "./cases.mjs";
import { closedPort, deadline, heldOpenUntil, listen, makeServer, progressed, tagged } from "./server.mjs";

const [program, x11Window, dragSource, caseName] = process.argv.slice(2);
const kReportTimeoutMs = 15000;
const kExitTimeoutMs = 10000;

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
// it, the exit code, stderr, and what the case's `drive` returned. With `vetoedUntil`, the
// first close must be refused until the page reports that check, and a second one closes.
// A case may give its page longer than usual, and close the window its own way instead of
// with WM_DELETE_WINDOW.
//
// A case may launch the program more than once at the same moment (`launches`, per page): one
// of them runs the page, and the others, which must end by themselves, come back as
// `others`. `beforeClose` may then act on the running one, and `launch(env)` starts one more
// on the same profile, resolving with its exit code and stderr once it ends.
function launchProgram(state, page, dataHome, testCase, env = {}) {
  const child = spawn(program, [], {
    env: {
      ...process.env,
      ...env,
      VALDRUN_E2E_START_URL: `${state.origins.a}/${page}`,
      NO_AT_BRIDGE: "1",
      XDG_DATA_HOME: dataHome,
      XDG_CACHE_HOME: path.join(dataHome, "cache"),
      ...testCase.env?.(dataHome),
    },
    stdio: ["ignore", "inherit", "pipe"],
  });
  const launched = { child, stderr: "", exitCode: undefined };
  child.stderr.on("data", (chunk) => (launched.stderr += chunk));
  launched.exited = new Promise((resolve) =>
    child.on("exit", (code, signal) => resolve((launched.exitCode = signal ?? code))),
  );
  return launched;
}

async function runProgram(state, page, dataHome, testCase, pageIndex) {
  const { drive, close, vetoedUntil } = testCase;
  const reported = new Promise((resolve) => (state.onReport = resolve));
  // Spawned one right after the other, as a double click starts them.
  const launches = Array.from({ length: testCase.launches?.[pageIndex] ?? 1 }, () =>
    launchProgram(state, page, dataHome, testCase),
  );
  let [{ child, exited }] = launches;
  let others = [];
  const stderrOf = () => launches.map((l) => l.stderr).join("");

  try {
    if (launches.length > 1) {
      // The ones that did not get the profile end by themselves; which one runs is the system's choice.
      const waitOthers = deadline(kExitTimeoutMs, `${launches.length - 1} of ${launches.length} launches to end`);
      await Promise.race([
        (async () => {
          while (launches.filter((l) => l.exitCode !== undefined).length < launches.length - 1) {
            await Promise.race(launches.filter((l) => l.exitCode === undefined).map((l) => l.exited));
          }
        })(),
        waitOthers.promise,
      ]);
      waitOthers.cancel();
      const running = launches.find((l) => l.exitCode === undefined);
      assert.ok(running, `every launch ended; stderr:\n${stderrOf()}`);
      ({ child, exited } = running);
      others = launches.filter((l) => l !== running).map(({ exitCode, stderr }) => ({ exitCode, stderr }));
    }
    const wait = deadline(testCase.reportTimeoutMs ?? kReportTimeoutMs, `the report of ${page}`);
    const driven = drive
      ? drive({ pid: child.pid, page, dragSource, origins: state.origins, served: state.served, ...state.tools })
      : undefined;
    const report = await Promise.race([reported, wait.promise, exited.then(() => wait.promise)]);
    wait.cancel();
    const driveResult = await driven;
    const { stdout } = await promisify(execFile)(x11Window, ["info", String(child.pid)]);
    const [width, height, icon, ...title] = stdout.trim().split(" ");
    const window = { width: Number(width), height: Number(height), icon, title: title.join(" ") };
    const launch = async (env) => {
      const later = launchProgram(state, page, dataHome, testCase, env);
      const waitLater = deadline(kExitTimeoutMs, "a later launch to end");
      await Promise.race([later.exited, waitLater.promise]);
      waitLater.cancel();
      return { exitCode: later.exitCode, stderr: later.stderr };
    };
    const beforeClose = await testCase.beforeClose?.({ pid: child.pid, x11Window, launch });
    if (close) {
      await close({ pid: child.pid });
    } else {
      await promisify(execFile)(x11Window, ["close", String(child.pid)]);
    }
    if (vetoedUntil) {
      // The page holds the window open until it has seen the request and let go.
      await heldOpenUntil(state, vetoedUntil, exited, kReportTimeoutMs);
      await promisify(execFile)(x11Window, ["close", String(child.pid)]);
    }
    const waitExit = deadline(kExitTimeoutMs, "the program to exit after its window was closed");
    const exitCode = await Promise.race([exited, waitExit.promise]);
    waitExit.cancel();
    await helpersGone(dataHome);
    return { report, window, exitCode, stderr: stderrOf(), driven: driveResult, others, beforeClose };
  } catch (error) {
    for (const { child } of launches) child.kill("SIGKILL");
    error.message += `\noutcomes so far: ${JSON.stringify(state.progress, null, 2)}\nprogram stderr:\n${stderrOf()}`;
    throw error;
  }
}

async function main() {
  const testCase = cases[caseName];
  if (!testCase) throw new Error(`no case ${caseName}; cases: ${Object.keys(cases).join(", ")}`);
  const state = { origins: {}, onReport: () => {}, progress: {}, waiters: [], served: {}, files: {} };
  const onProgress = (p) => {
    Object.assign(state.progress, p);
    for (const look of state.waiters.splice(0)) look();
  };
  // One promise per tag, made by whichever comes first: the request or the question.
  const reached = tagged();
  const servers = [0, 1].map(() =>
    makeServer(state.origins, state.served, state.files, (r) => state.onReport(r), onProgress, { reached }),
  );
  const portA = testCase.startClosed ? await closedPort() : await listen(servers[0]);
  state.origins.a = `http://127.0.0.1:${portA}`;
  const portB = await listen(servers[1]);
  state.origins.b = `http://127.0.0.1:${portB}`;
  state.origins.c = `http://localhost:${portB}`;
  state.tools = {
    progressed: (name) => progressed(state, name),
    // Opens the first origin when the case started with it closed; resolves with the time.
    serveA: () => listen(servers[0], portA).then(() => performance.now()),
  };
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), "valdrun-e2e-"));
  try {
    Object.assign(state.files, await testCase.files?.(dataHome));
    const runs = [];
    for (const [index, page] of testCase.pages.entries()) {
      const run = await runProgram(state, page, dataHome, testCase, index);
      assert.equal(run.exitCode, 0, `exit code after the window was closed; stderr:\n${run.stderr}`);
      runs.push(run);
    }
    testCase.check(runs, { ...state.origins, dataHome, program: fs.realpathSync(program), progress: state.progress });
  } finally {
    for (const server of servers) {
      if (server.listening) server.close();
      // Navigations left pending on purpose.
      server.closeAllConnections();
    }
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
