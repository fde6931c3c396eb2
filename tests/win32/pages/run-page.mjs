// node run-page.mjs <valdrun.exe> <http://127.0.0.1:PORT> [--seconds N] [--standin DLL]
// (tests/win32/run-page sets up Wine and calls this.)
import { defaultStandIn, startProgram } from "./program.mjs";

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args.splice(at, 2)[1] : undefined;
};
const seconds = Number(option("--seconds") ?? 60);
const [program, server] = args;
const standIn = option("--standin") ?? (program && defaultStandIn(program));
if (!program || !/^http:\/\/127\.0\.0\.1:\d+\/?$/.test(server ?? "") || !(seconds > 0)) {
  console.error("usage: tests/win32/run-page <valdrun.exe> http://127.0.0.1:PORT [--seconds N] [--standin DLL]");
  process.exit(2);
}

const run = await startProgram({ program, standIn, server, log: (line) => console.error(line) });
const limit = new Promise((resolve) => setTimeout(() => resolve("limit"), seconds * 1000).unref());
const how = await Promise.race([run.exited.then(() => "closed"), limit]);
const code = await run.stop();
console.log(how === "closed" ? `the window closed; exit code ${code}` : `time limit of ${seconds} s; closed the window; exit code ${code}`);
const stderr = run.stderr().trim();
console.log(stderr ? `stderr:\n${stderr}` : "stderr: (empty)");
process.exit(typeof code === "number" ? code : 1);
