// bridge-driver as its README shows it. It answers the wire cases (wire_cases.json, which the
// Windows program answers too, under Wine, through its web view runtime:
// tests/win32/standin_test.py): each case's lines in, its answers, scripts and exit code
// out, and what the host writes to stderr, with the same texts. A dropped call (wrong invoke
// key) prints its "no answer" line and the driver goes on with the next line;
// VALDRUN_DRIVER_HOST gives it a Windows host whose path rules and folders the page reaches,
// and a description that is not one stops it at start.
//   node bridge_driver_test.mjs <bridge-driver>
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";

const [driver] = process.argv.slice(2);

const call = (path, body, key = "$KEY") =>
  JSON.stringify({
    path,
    headers: {
      "Content-Type": "application/json",
      "Host-Invoke-Key": key,
      Origin: "https://play.valdrun.com",
      "Host-Callback": "1",
      "Host-Error": "2",
    },
    body: JSON.stringify(body),
  });

const wireCases = JSON.parse(fs.readFileSync(new URL("./wire_cases.json", import.meta.url), "utf8"));
for (const { name, input, output, stderr } of wireCases) {
  const env = { ...process.env };
  delete env.VALDRUN_DRIVER_HOST;
  const run = spawnSync(driver, ["--rid-placeholder"], { input: input.map((line) => JSON.stringify(line)).join("\n") + "\n", env, encoding: "utf8" });
  const lines = run.stdout.trim().split("\n").map((line) => JSON.parse(line));
  assert.deepEqual(lines, output, name);
  assert.equal(run.stderr, stderr, name);
}

function drive(lines, host) {
  const env = { ...process.env };
  if (host === undefined) delete env.VALDRUN_DRIVER_HOST;
  else env.VALDRUN_DRIVER_HOST = typeof host === "string" ? host : JSON.stringify(host);
  const run = spawnSync(driver, { input: lines.join("\n") + "\n", env, encoding: "utf8" });
  return { status: run.status, stderr: run.stderr, lines: run.stdout.trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) };
}

// What a path command answers: its value, or "error: " and the text.
const outcome = (line) => {
  const body = JSON.parse(line.body);
  return line.headers["Host-Response"] === "ok" ? body : `error: ${body}`;
};

{
  const { lines } = drive([call("/greet", { name: "Eve" }, "not-the-key"), call("/greet", { name: "Ada" })]);
  assert.deepEqual(lines[0], { status: null, note: "no answer" });
  assert.equal(lines[1].status, 200);
  assert.equal(lines[1].body, "\"Hello, Ada! You've been greeted from C++!\"");
  assert.deepEqual(lines.at(-1), { exit: 0 });
}

const windows = {
  flavour: "windows",
  os: "windows",
  folders: {
    LocalAppData: "C:\\Users\\player\\AppData\\Local",
    RoamingAppData: "C:\\Users\\player\\AppData\\Roaming",
    Profile: "C:\\Users\\player",
  },
  temp: null,
  exe: "C:\\Program Files\\Valdrun\\valdrun.exe",
  cwd: "C:\\Games",
};
const cases = [
  ["resolve_directory", { directory: 14 }, "C:\\Users\\player\\AppData\\Roaming\\com.valdrun.app"],
  ["resolve_directory", { directory: 21 }, "C:\\Users\\player"],
  ["resolve_directory", { directory: 6 }, "error: unknown path"], // a folder left out
  ["resolve_directory", { directory: 12 }, "error: unknown path"], // temp: null
  ["resolve_directory", { directory: 11, path: "..\\x" }, "C:\\Program Files\\Valdrun\\_up_\\x"],
  ["resolve", { paths: ["C:saves", "..", "x"] }, "C:\\Games\\x"],
  ["resolve", { paths: ["d:saves"] }, "d:\\saves"],
  ["normalize", { path: "\\\\.\\C:" }, "\\\\.\\C:"],
  ["normalize", { path: "\\\\srv\\share" }, "\\\\srv\\share"],
  ["normalize", { path: "\\\\?\\C:" }, "\\\\?\\C:"],
  ["normalize", { path: "C:foo" }, "C:foo"],
  ["normalize", { path: "..\\x" }, "..\\x"],
  ["join", { paths: ["..", "x"] }, "..\\x"],
  ["dirname", { path: "C:\\a\\b" }, "C:\\a"],
  ["is_absolute", { path: "/x" }, false],
];
{
  const { status, lines } = drive(
    cases.map(([command, args]) => call(`/plugin%3Apath%7C${command}`, args)),
    windows,
  );
  assert.equal(status, 0);
  cases.forEach(([command, args, expected], i) =>
    assert.deepEqual(outcome(lines[i]), expected, `${command} ${JSON.stringify(args)}`),
  );
  assert.deepEqual(lines.at(-1), { exit: 0 });
}
{
  const { lines } = drive([call("/plugin%3Apath%7Cresolve", { paths: ["x"] })], { cwd: { error: "gone" } });
  assert.equal(outcome(lines[0]), "error: failed to read current dir: gone");
}

// Without --rid-placeholder the answers are printed as the host wrote them (the id a menu
// handle carries stays a number), and "$RID" on input still stands for that id.
{
  const { lines } = drive([
    call("/plugin%3Amenu%7Cnew", { kind: "Menu", handler: "__CHANNEL__:1" }),
    call("/plugin%3Amenu%7Citems", { rid: "$RID", kind: "Menu" }),
  ].map((line) => line.replace('\\"$RID\\"', "$RID")));
  const [rid, id] = JSON.parse(lines[0].body);
  assert.equal(typeof rid, "number");
  assert.equal(id, "1000");
  assert.equal(outcome(lines[1]).length, 0);
  assert.ok(!lines.some((line) => JSON.stringify(line).includes("$RID")));
}

// Each refused at start: exit 2, nothing on stdout, the reason on stderr.
const refused = [
  ["not json", "not JSON"],
  ["[]", "not a JSON object"],
  ['{"flavour":"mac"}', '"flavour" must be "windows" or "posix"'],
  ['{"flavor":"windows"}', 'unknown key "flavor"'],
  ['{"os":7}', '"os" must be'],
  ['{"folders":{"Home":"C:\\\\Users"}}', 'unknown folder "Home"'],
  ['{"folders":{"Music":null}}', 'folder "Music" must be a path'],
  ['{"folders":[]}', '"folders" must be an object'],
  ['{"temp":5}', '"temp" must be a path'],
  ['{"exe":{}}', '"exe" must be a path'],
  ['{"cwd":{"error":1}}', '"cwd" must be'],
  ['{"cwd":{"error":"x","code":2}}', '"cwd" must be'],
];
for (const [description, reason] of refused) {
  const run = drive([call("/greet", { name: "Ada" })], description);
  assert.equal(run.status, 2, description);
  assert.deepEqual(run.lines, [], description);
  assert.match(run.stderr, /^bridge-driver: VALDRUN_DRIVER_HOST: /, description);
  assert.ok(run.stderr.includes(reason), `${description}: ${run.stderr}`);
}
console.log("bridge-driver: passed");
