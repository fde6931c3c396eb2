// bridge-driver against the wire cases (wire_cases.json, which the Windows program answers
// too, under Wine, through its web view runtime: tests/win32/standin_test.py): each case's
// lines in, its answers, scripts and exit code out, and what the host writes to stderr,
// with the same texts. A dropped call
// (wrong invoke key) prints its "no answer" line and the driver goes on with the next line.
//   node bridge_driver_test.mjs <bridge-driver>
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";

const [driver] = process.argv.slice(2);
const cases = JSON.parse(fs.readFileSync(new URL("./wire_cases.json", import.meta.url), "utf8"));
let failed = 0;
for (const { name, input, output, stderr } of cases) {
  const run = spawnSync(driver, { input: input.map((line) => JSON.stringify(line)).join("\n") + "\n" });
  const lines = run.stdout
    .toString("utf8")
    .trim()
    .split("\n")
    .map((line) => JSON.parse(line));
  try {
    assert.deepEqual(lines, output);
    assert.equal(run.stderr.toString("utf8"), stderr);
    console.log(`ok   ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`FAIL ${name}\n${error.message}`);
  }
}
process.exit(failed ? 1 : 0);
