// The end-to-end cases of tests/e2e as the Windows program runs them: the same pages and, but
// for the platform's own values, the same expectations. The program's compiled-in start page
// is https://play.valdrun.com/yun.html?pub_id=valdrun_orbis: the case's first page is served
// under that path. Menu choices are played as the window's WM_COMMAND, and a context menu
// with keys sent to it, where the Linux cases type and click with xdotool.
import assert from "node:assert/strict";
import os from "node:os";

import { cases as linux } from "../../e2e/cases.mjs";

export const kStartPath = "/yun.html";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const VK_DOWN = 0x28;
const VK_RETURN = 0x0d;
const VK_ESCAPE = 0x1b;

// Chooses a menu-bar item by its text; then waits for the page to have heard the click.
async function choose(host, progressed, text, n) {
  const found = await host.control({ do: "click", text });
  assert.ok(found, `no menu item "${text}" in the window's menu bar`);
  if (n !== undefined) await progressed("click " + n);
}

// Plays keys into the context menu once the program has it open.
async function inPopup(host, keys) {
  const end = Date.now() + 10000;
  while (!(await host.control({ do: "popup", keys }))) {
    if (Date.now() > end) throw new Error("no context menu opened");
    await sleep(100);
  }
}

// The scheme's address in the page is http://ipc.localhost on Windows.
const schemeUrl = (run) => {
  for (const frame of Object.values(run.report.frames ?? {}))
    if (frame?.url) frame.url = frame.url.replace("http://ipc.localhost/", "ipc://localhost/");
  return run;
};

export const cases = {
  window: linux.window,
  bridge_objects: {
    pages: linux.bridge_objects.pages,
    check: ([run], ...rest) => linux.bridge_objects.check([schemeUrl(run)], ...rest),
  },
  bridge_calls: {
    pages: linux.bridge_calls.pages,
    check([run], ...rest) {
      const scheme = (list) => list.map((url) => url.replace("http://ipc.localhost/", "ipc://localhost/"));
      const start = run.report.start;
      if (start?.requested) start.requested = scheme(start.requested);
      if (start?.channelFetches) start.channelFetches = scheme(start.channelFetches);
      linux.bridge_calls.check([run], ...rest);
    },
  },
  paths: {
    pages: linux.paths.pages,
    // The folders of Wine's user (named as the Unix one), and the copy of the program's.
    check([run]) {
      const user = `C:\\users\\${os.userInfo().username}`;
      assert.deepEqual(run.report, {
        values: { sep: "\\", delimiter: ";", attributes: "object", assigned: false, kept: true },
        folders: {
          appData: `${user}\\AppData\\Roaming\\com.valdrun.app`,
          appLog: `${user}\\AppData\\Local\\com.valdrun.app\\logs`,
          home: user,
          download: `${user}\\Downloads`,
          document: `${user}\\Documents`,
          runtime: { rejected: "unknown path" },
          resource: `${run.folder}\\_up_\\x`,
        },
        operations: {
          extname: "gz",
          basename: "report",
          join: "a\\b\\c",
          noParent: { rejected: "path does not have a parent" },
          directory24: {
            rejected:
              "invalid args `directory` for command `resolve_directory`: invalid value: 24, expected one of: " +
              Array.from({ length: 23 }, (_, i) => i + 1).join(", "),
          },
        },
      });
    },
  },
  // The runtime takes a document script a while after the call: a program that navigates
  // before it has heard that its scripts are in gives its first document none of them.
  scripts_late: {
    pages: linux.bridge_objects.pages,
    lateScripts: true,
    check: ([run], ...rest) => linux.bridge_objects.check([schemeUrl(run)], ...rest),
  },
  close_navigate: linux.close_navigate,
  // The renderer ends under the page: the program loads the page again, whose bridge works.
  renderer_gone: {
    pages: ["reconnect.html"],
    async drive({ host, progressed, served, outcomes }) {
      await progressed("greet");
      const loads = () => Object.values(served).reduce((n, v) => n + v, 0);
      const before = loads();
      for (const key of Object.keys(outcomes)) delete outcomes[key];
      await host.crash();
      const timeout = sleep(15000).then(() => "the page did not call the host again after its renderer ended");
      const greet = await Promise.race([progressed("greet"), timeout]);
      return { loadedAgain: loads() > before, greet };
    },
    check([run]) {
      assert.deepEqual(run.report, { greet: "Hello, back! You've been greeted from C++!" });
      assert.deepEqual(run.driven, { loadedAgain: true, greet: "Hello, back! You've been greeted from C++!" });
    },
  },
  // The browser process ends: the program can show nothing more and ends, 101, one line.
  browser_gone: {
    pages: ["reconnect.html"],
    endsItself: true,
    async drive({ host, progressed }) {
      await progressed("greet");
      host.killBrowser();
    },
    check([run]) {
      assert.equal(run.exitCode, 101, `stderr: ${run.stderr}`);
      assert.equal(run.stderr.trim().split("\n").length, 1, `stderr: ${run.stderr}`);
    },
  },
  close_vetoed: linux.close_vetoed,
  menus: {
    pages: linux.menus.pages,
    reportTimeoutMs: 60000,
    async drive({ host, progressed }) {
      await progressed("built");
      await choose(host, progressed, "Open", 1);
      await choose(host, progressed, "Mute_all", 2);
      await choose(host, progressed, "Deep", 3);
      // Where Linux presses the item's accelerator, the item is chosen again.
      await choose(host, progressed, "Open", 4);
      // The popup answers once its menu has closed: the choice comes first.
      await inPopup(host, [VK_DOWN, VK_RETURN]);
      await progressed("click 5");
      await inPopup(host, [VK_ESCAPE]);
      await choose(host, progressed, "Open", 6);
      await choose(host, progressed, "Open", 7);
      await inPopup(host, [VK_DOWN, VK_RETURN]);
      await progressed("click 8");
      // Where Linux moves the pointer off the window first; Windows opens the menu at the cursor.
      await choose(host, progressed, "Open", 9);
      await inPopup(host, [VK_DOWN, VK_RETURN]);
      await progressed("click 10");
    },
    async close({ host }) {
      await choose(host, null, "Close");
    },
    check: linux.menus.check,
  },
};
