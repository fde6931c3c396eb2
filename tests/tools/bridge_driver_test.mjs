// bridge-driver as its README shows it: a dropped call (wrong invoke key) prints its
// "no answer" line and the driver goes on with the next line.
//   node bridge_driver_test.mjs <bridge-driver>
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";

const [driver] = process.argv.slice(2);
const greet = (key, name) =>
  JSON.stringify({
    path: "/greet",
    headers: {
      "Content-Type": "application/json",
      "Host-Invoke-Key": key,
      Origin: "https://play.valdrun.com",
      "Host-Callback": "1",
      "Host-Error": "2",
    },
    body: JSON.stringify({ name }),
  });
const input = [greet("not-the-key", "Eve"), greet("$KEY", "Ada")].join("\n") + "\n";
const lines = execFileSync(driver, { input, stdio: ["pipe", "pipe", "ignore"] })
  .toString("utf8")
  .trim()
  .split("\n")
  .map((line) => JSON.parse(line));

assert.deepEqual(lines[0], { status: null, note: "no answer" });
assert.equal(lines[1].status, 200);
assert.equal(lines[1].body, "\"Hello, Ada! You've been greeted from C++!\"");
assert.deepEqual(lines.at(-1), { exit: 0 });
console.log("bridge-driver: passed");
