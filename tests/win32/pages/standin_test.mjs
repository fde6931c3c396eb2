// The page-running stand-in checked against the runtime's reference by a program of its own
// (standin/pages_test.cpp): fixtures/ served as https://play.valdrun.com and as a second
// loopback origin ({{A}} and {{B}} in the pages stand for them).
//
//   node standin_test.mjs <pages_test.exe> <stand-in WebView2Loader.dll>
//   (inside scripts/lib/wine-fixture run-script)
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import { listen } from "../../e2e/server.mjs";
import { kStartOrigin, startProgram } from "./program.mjs";

const [program, standIn] = process.argv.slice(2);
const fixtures = path.join(path.dirname(new URL(import.meta.url).pathname), "fixtures");
const origins = { a: kStartOrigin };
const types = { ".html": "text/html", ".txt": "text/plain" };

const server = () =>
  http.createServer((req, res) => {
    const file = path.join(fixtures, path.basename(new URL(req.url, "http://x").pathname));
    if (!fs.existsSync(file)) {
      res.statusCode = 404;
      return res.end();
    }
    res.setHeader("Content-Type", types[path.extname(file)] ?? "application/octet-stream");
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.end(fs.readFileSync(file, "utf8").replaceAll("{{A}}", origins.a).replaceAll("{{B}}", origins.b));
  });

const [a, b] = [server(), server()];
const loopbackA = `http://127.0.0.1:${await listen(a)}`;
origins.b = `http://127.0.0.1:${await listen(b)}`;
let log = "";
const run = await startProgram({
  program,
  standIn,
  server: loopbackA,
  env: { VALDRUN_TEST_B: origins.b },
  // The stricter runtime: scripts not waited for would miss the first document.
  lateScripts: true,
  stdout: (text) => process.stdout.write(text),
  log: (line) => (log += line + "\n"),
});
const code = await Promise.race([
  run.exited,
  new Promise((resolve) => setTimeout(() => resolve("no end within 100 s"), 100000).unref()),
]);
await run.stop(2000);
a.close();
b.close();
if (run.stderr().trim()) console.error(run.stderr());
if (code !== 0) {
  if (log) console.error(`page host:\n${log}`);
  console.error(`standin_test: exit ${code}`);
  process.exit(1);
}
process.exit(0);
