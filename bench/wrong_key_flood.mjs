// Memory of the desktop program under a flood of custom-scheme calls with a wrong invoke key,
// against as many calls answered: the whole program (the host and the engine's processes,
// proportional set sizes) before, at its peak while the page calls, and after the page has
// gone to another document, and the longest that one answered call of the page waited
// meanwhile (the stall). Prints one row per kind and count.
//
//   node bench/wrong_key_flood.mjs <valdrun-e2e> <x11_window> [count ...]   (needs a display)
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

const [program, x11Window, ...countArgs] = process.argv.slice(2);
const counts = countArgs.length > 0 ? countArgs.map(Number) : [10000, 50000];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The page calls in batches, each followed by one answered call, so that the engine hands the
// host every batch before the next starts.
const floodPage = `<!doctype html><script>
  const { invoke } = window.__HOST_INTERNALS__;
  const [kind, count] = location.search.slice(1).split(",");
  const wrong = { "Content-Type": "application/json", "Host-Callback": "1", "Host-Error": "2", "Host-Invoke-Key": "0".repeat(20) };
  const post = (what, body) => fetch("/" + what, { method: "POST", body });
  addEventListener("load", async () => {
    // Starts once the idle program has been measured.
    await fetch("/go");
    let stall = 0;
    for (let done = 0; done < Number(count); done += 1000) {
      const batch = [];
      for (let i = 0; i < Math.min(1000, Number(count) - done); i += 1) {
        if (kind === "wrong") {
          fetch("ipc://localhost/greet", { method: "POST", headers: wrong, body: '{"name":"x"}' }).catch(() => {});
        } else {
          batch.push(invoke("greet", { name: "x" }));
        }
      }
      await Promise.all(batch);
      const asked = performance.now();
      await invoke("greet", { name: "pace" });
      stall = Math.max(stall, performance.now() - asked);
    }
    await post("flooded", String(stall));
    location.href = "/away.html";
  });
</script>`;
const awayPage = `<!doctype html><script>fetch("/away", { method: "POST" });</script>`;

// Proportional set size of every process of this run: the program and the engine's helpers,
// known by the private data folder in their environment.
function pssKiB(dataHome) {
  const marker = `XDG_DATA_HOME=${dataHome}\0`;
  let total = 0;
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/environ`, "latin1").includes(marker)) continue;
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      total += Number(rollup.match(/^Pss:\s+(\d+) kB/m)[1]);
    } catch {
      // a process that went meanwhile
    }
  }
  return total;
}

async function run(kind, count) {
  const signals = {};
  const waiters = {};
  const signalled = (what) => (signals[what] ? Promise.resolve() : new Promise((r) => (waiters[what] = r)));
  let go;
  const going = new Promise((resolve) => (go = resolve));
  const server = http.createServer((req, res) => {
    const what = req.url.slice(1);
    if (what === "go") {
      signals.ready = true;
      waiters.ready?.();
      going.then(() => res.end());
      return;
    }
    if (req.method === "POST") {
      let body = "";
      req.on("data", (chunk) => (body += chunk));
      req.on("end", () => {
        res.end();
        signals[what] = body || true;
        waiters[what]?.();
      });
      return;
    }
    res.setHeader("Content-Type", "text/html");
    res.end(req.url.startsWith("/away") ? awayPage : floodPage);
  });
  const port = await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), "valdrun-flood-"));
  const child = spawn(program, [], {
    env: {
      ...process.env,
      VALDRUN_E2E_START_URL: `http://127.0.0.1:${port}/flood.html?${kind},${count}`,
      NO_AT_BRIDGE: "1",
      XDG_DATA_HOME: dataHome,
      XDG_CACHE_HOME: path.join(dataHome, "cache"),
    },
    stdio: ["ignore", "ignore", "ignore"],
  });
  try {
    await signalled("ready");
    await sleep(1000);
    const idle = pssKiB(dataHome);
    let peak = idle;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        peak = Math.max(peak, pssKiB(dataHome));
        await sleep(50);
      }
    })();
    const started = performance.now();
    go();
    await signalled("flooded");
    const seconds = (performance.now() - started) / 1000;
    const stall = Number(signals.flooded);
    await signalled("away");
    // The old document's objects go with the engine's next collection.
    await sleep(3000);
    sampling = false;
    await sampler;
    const after = pssKiB(dataHome);
    return { idle, peak, after, seconds, stall };
  } finally {
    await promisify(execFile)(x11Window, ["close", String(child.pid)]).catch(() => child.kill("SIGKILL"));
    await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.on("exit", resolve)));
    server.close();
    server.closeAllConnections();
    await sleep(500);
    fs.rmSync(dataHome, { recursive: true, force: true });
  }
}

const mib = (kib) => (kib / 1024).toFixed(1);
console.log("custom-scheme calls with a wrong invoke key against as many answered (whole program, PSS)");
console.log(
  `${"kind".padEnd(10)} ${"calls".padStart(7)} ${"idle MiB".padStart(9)} ${"peak +MiB".padStart(10)} ${"KiB/call".padStart(9)} ${"after +MiB".padStart(11)} ${"seconds".padStart(8)} ${"stall ms".padStart(9)}`,
);
for (const count of counts) {
  for (const kind of ["answered", "wrong"]) {
    const { idle, peak, after, seconds, stall } = await run(kind, count);
    console.log(
      `${kind.padEnd(10)} ${String(count).padStart(7)} ${mib(idle).padStart(9)} ${mib(peak - idle).padStart(10)} ${((peak - idle) / count).toFixed(2).padStart(9)} ${mib(after - idle).padStart(11)} ${seconds.toFixed(1).padStart(8)} ${stall.toFixed(1).padStart(9)}`,
    );
  }
}
