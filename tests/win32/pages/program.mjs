// Runs valdrun.exe under Wine with the page-running stand-in runtime beside a copy of it and
// a page host behind that, the start page's origin played by a given loopback server. The
// Wine environment is the caller's (scripts/lib/wine-fixture run-script sets it up and
// names the loader in VALDRUN_WINE_LOADER).
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { PageHost } from "./host.mjs";

export const kStartOrigin = "https://play.valdrun.com";

// The stand-in as the windows preset builds it, from the program's place in the build tree.
export function defaultStandIn(program) {
  const build = path.resolve(path.dirname(program), "..", "..", "..");
  return path.join(build, "tests", "win32", "pages", "WebView2Loader.dll");
}

// Starts the program (its stdout, when asked for, goes to `stdout` as it comes); resolves at
// once with the run: `host` (the page host, for the
// window's controls), `exited` (resolves with the exit code), `stderr()`, `calls()` (the
// runtime calls the program made) and `stop()`, which closes the window as a user does and
// waits for the end (killing the program if it lingers).
export async function startProgram({ program, standIn = defaultStandIn(program), server, env = {}, log, stdout,
                                     lateScripts = false }) {
  const loader = process.env.VALDRUN_WINE_LOADER;
  if (!loader) throw new Error("VALDRUN_WINE_LOADER is not set: run under scripts/lib/wine-fixture run-script");
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "valdrun-run-page-"));
  const exe = path.join(folder, "valdrun.exe");
  fs.copyFileSync(program, exe);
  fs.copyFileSync(standIn, path.join(folder, "WebView2Loader.dll"));
  const callsFile = path.join(folder, "calls.txt");

  const host = new PageHost({
    origins: { [kStartOrigin]: server.replace(/\/$/, "") },
    log: log ?? (() => {}),
    lateScripts,
  });
  const port = await host.listen();
  const child = spawn(loader, [exe], {
    env: {
      ...process.env,
      VALDRUN_PAGE_HOST: `127.0.0.1:${port}`,
      VALDRUN_STANDIN_CALLS: "Z:" + callsFile.replaceAll("/", "\\"),
      ...env,
    },
    stdio: ["ignore", stdout ? "pipe" : "ignore", "pipe"],
  });
  if (stdout) {
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", stdout);
  }
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(signal ?? code)));
  exited.then(() => host.shutdown());

  const run = {
    host,
    // The copy's folder as the program sees it.
    folder: "Z:" + folder.replaceAll("/", "\\"),
    exited,
    stderr: () => stderr,
    calls: () => (fs.existsSync(callsFile) ? fs.readFileSync(callsFile, "utf8").split("\n").filter(Boolean) : []),
    async stop(timeoutMs = 10000) {
      const timer = (ms) => new Promise((resolve) => setTimeout(() => resolve("timeout"), ms).unref());
      let code = await Promise.race([exited, timer(0)]);
      if (code === "timeout") {
        await Promise.race([host.control({ do: "close" }), timer(2000)]);
        code = await Promise.race([exited, timer(timeoutMs)]);
      }
      if (code === "timeout") {
        child.kill("SIGKILL");
        code = await exited;
        stderr += "\n(run-page: the program did not end after its window was closed; killed)";
      }
      await host.ended;
      fs.rmSync(folder, { recursive: true, force: true });
      return code;
    },
  };
  return run;
}
