// Runs one of the end-to-end cases of tests/e2e against valdrun.exe under Wine, through the
// page-running stand-in runtime: the program's own start page (https://play.valdrun.com/...)
// is the case's first page, served by a loopback server; {{A}} in the pages is that origin
// and {{B}} a second loopback origin. What the page reports, the window as the stand-in
// reads it and the exit code are checked as on Linux, apart from the platform's own values
// (cases.mjs here). A case listed in known_faults.mjs must fail with the fault named there.
//
//   node e2e.mjs <valdrun.exe> <stand-in WebView2Loader.dll> <case>
// (inside scripts/lib/wine-fixture run-script)
import assert from "node:assert/strict";

import { deadline, heldOpenUntil, listen, makeServer, progressed } from "../../e2e/server.mjs";
import { cases, kStartPath } from "./cases.mjs";
import { knownFaults } from "./known_faults.mjs";
import { kStartOrigin, startProgram } from "./program.mjs";

const [program, standIn, caseName] = process.argv.slice(2);
const kReportTimeoutMs = 30000;
// VALDRUN_KNOWN_FAULTS=show reports a known fault as the failure it is.
const fault = process.env.VALDRUN_KNOWN_FAULTS === "show" ? undefined : knownFaults[caseName];

async function runPage(state, page, testCase) {
  const { drive, close, vetoedUntil } = testCase;
  const reported = new Promise((resolve, reject) => {
    state.onReport = resolve;
    state.onFault = reject;
  });
  state.aliases[kStartPath] = page;
  const run = await startProgram({
    program,
    standIn,
    server: state.loopbackA,
    env: testCase.env?.() ?? {},
    lateScripts: testCase.lateScripts,
    log: (line) => {
      state.log += line + "\n";
      if (fault?.shows.test(line)) state.onFault?.(new Error(`the page host shows the known fault: ${line}`));
    },
  });
  const tools = { host: run.host, progressed: (name) => progressed(state, name), origins: state.origins, served: state.served,
                  outcomes: state.progress };
  try {
    if (testCase.endsItself) {
      // The drive makes the program end: no report, nothing left to ask or close.
      const wait = deadline(kReportTimeoutMs, `the end of the program on ${page}`);
      const driven = await Promise.race([drive(tools), wait.promise]);
      const exitCode = await Promise.race([run.exited, wait.promise]);
      wait.cancel();
      await run.stop();
      return { exitCode, stderr: run.stderr(), driven };
    }
    const wait = deadline(testCase.reportTimeoutMs ?? kReportTimeoutMs, `the report of ${page}`);
    const driven = drive ? drive(tools) : undefined;
    const ended = run.exited.then((code) => Promise.reject(new Error(`the program ended (${code}) before the report`)));
    const report = await Promise.race([reported, wait.promise, ended]);
    wait.cancel();
    const driveResult = await driven;
    const window = await run.host.control({ do: "info" });
    if (close) await close(tools);
    else await run.host.control({ do: "close" });
    if (vetoedUntil) {
      await heldOpenUntil(state, vetoedUntil, run.exited, kReportTimeoutMs);
      await run.host.control({ do: "close" });
    }
    const exitCode = await run.stop();
    const folder = run.folder;
    return { report, window, exitCode, stderr: run.stderr(), driven: driveResult, calls: run.calls(), folder };
  } catch (error) {
    await run.stop(2000);
    error.message += `\noutcomes so far: ${JSON.stringify(state.progress, null, 2)}\nprogram stderr:\n${run.stderr()}`;
    if (state.log) error.message += `\npage host:\n${state.log}`;
    throw error;
  }
}

async function main() {
  const testCase = cases[caseName];
  if (!testCase) throw new Error(`no case ${caseName}; cases: ${Object.keys(cases).join(", ")}`);
  const state = { origins: {}, onReport: () => {}, progress: {}, waiters: [], served: {}, files: {}, aliases: {}, log: "" };
  const onProgress = (p) => {
    Object.assign(state.progress, p);
    // A known fault showing in an outcome ends the wait for the report.
    const text = JSON.stringify(p);
    if (fault?.shows.test(text)) state.onFault?.(new Error(`an outcome shows the known fault: ${text}`));
    for (const look of state.waiters.splice(0)) look();
  };
  const servers = [0, 1].map(() =>
    makeServer(state.origins, state.served, state.files, (r) => state.onReport(r), onProgress, { aliases: state.aliases }),
  );
  state.loopbackA = `http://127.0.0.1:${await listen(servers[0])}`;
  state.origins.a = kStartOrigin;
  state.origins.b = `http://127.0.0.1:${await listen(servers[1])}`;
  try {
    const runs = [];
    for (const page of testCase.pages) {
      const run = await runPage(state, page, testCase);
      if (!testCase.endsItself)
        assert.equal(run.exitCode, 0, `exit code after the window was closed; stderr:\n${run.stderr}`);
      runs.push(run);
    }
    testCase.check(runs, { ...state.origins, progress: state.progress });
  } finally {
    for (const server of servers) if (server.listening) server.close();
  }
}

main().then(
  () => {
    if (fault) {
      console.error(`${caseName}: passed, but known_faults.mjs says it fails (${fault.because}): remove it there`);
      process.exit(1);
    }
    console.log(`${caseName}: passed`);
    process.exit(0);
  },
  (error) => {
    const text = String(error.stack || error);
    if (fault && fault.shows.test(text)) {
      console.log(`${caseName}: fails as known (${fault.because})`);
      process.exit(0);
    }
    console.error(`${caseName}: ${text}`);
    process.exit(1);
  },
);
