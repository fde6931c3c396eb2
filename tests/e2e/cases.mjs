// The end-to-end cases: the pages each run of the program opens, in order, and what must hold
// of the runs (page reports, the window as X sees it, exit codes are checked by the runner).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

export const cases = {
  // One window titled "Valdrun", with the 32 by 32 window icon, whose client area is 800 by
  // 600 and all web view.
  window: {
    pages: ["window.html"],
    check([run]) {
      assert.deepEqual(run.window, { width: 800, height: 600, icon: "32x32", title: "Valdrun" });
      const size = { width: 800, height: 600 };
      assert.deepEqual(run.report, {
        viewport: [800, 600],
        queries: {
          title: "Valdrun",
          innerSize: size,
          webviewSize: size,
          visible: true,
          windows: ["main"],
          webviews: [{ windowLabel: "main", label: "main" }],
        },
        screen: {
          primaryListed: true,
          atOrigin: true,
          keys: ["name", "size", "position", "scaleFactor"],
          theme: true,
          cursor: ["x", "y"],
        },
      });
    },
  },

  // What the page stores in the first run is there in the second, under the profile folder.
  profile: {
    pages: ["profile_write.html", "profile_read.html"],
    check([first, second], { dataHome }) {
      assert.match(first.report.token, /^[0-9a-f-]{36}$/);
      assert.deepEqual(second.report, { storage: first.report.token, cookie: first.report.token });
      assert.ok(fs.readdirSync(path.join(dataHome, "com.valdrun.app")).length > 0, "profile folder is empty");
    },
  },

  autoplay: {
    pages: ["autoplay.html"],
    check([run]) {
      assert.deepEqual(run.report, { play: { playing: true, muted: false } });
    },
  },

  // The page-side objects of the bridge, the same in the start page, an iframe of its own
  // origin and an iframe of another origin, all in place before each page's first script.
  bridge_objects: {
    pages: ["bridge_objects.html"],
    check([run]) {
      const bridge = {
        window: {
          isHost: "boolean",
          __HOST_INTERNALS__: "object",
          ipc: "object",
          __internal_unstable_listeners_function_id__: "function",
        },
        internals: {
          plugins: "object writable enumerable configurable",
          postMessage: "function",
          metadata: "object",
          __HOST_PATTERN__: "object",
          ipc: "function",
          convertFileSrc: "function",
          transformCallback: "function",
          invoke: "function",
        },
        isHost: true,
        ipcFrozen: true,
        pattern: ['{"pattern":"brownfield"}', true],
        labels: ["main", "main"],
        url: "ipc://localhost/plugin%3Aevent%7Clisten",
      };
      assert.deepEqual(run.report.frames, { main: bridge, same: bridge, other: bridge });
    },
  },

  // Calls through the bridge from the start page, from an iframe of another loopback origin
  // and from the window taken to that origin: over the custom scheme, over the message
  // channel with object results through one-shot channels, and, once fetch fails, over the
  // message channel with every answer in a callback script. The start page passes the gate; the other origin is refused
  // at it on both transports, while greet, which the gate never checks, answers it.
  bridge_calls: {
    pages: ["bridge_calls.html"],
    check([run]) {
      const refused = { rejected: "Command plugin:window|title not allowed by ACL" };
      const { start, ...remote } = run.report;
      const { greetWithoutName, windowTitle, fallbackWindowTitle, ...rest } = start;
      const size = { width: 2, height: 2 };
      const fetches = ["ipc://localhost/plugin%3A__HOST_CHANNEL__%7Cfetch"];
      assert.deepEqual(rest, {
        greet: "Hello, e2e! You've been greeted from C++!",
        requested: ["ipc://localhost/greet", "ipc://localhost/greet", "ipc://localhost/plugin%3Awindow%7Ctitle"],
        keyOffered: true,
        directGreet: "Hello, direct! You've been greeted from C++!",
        channelSize: size,
        channelRgba: Array.from({ length: 16 }, (_, i) => i * 16),
        channelFetches: [...fetches, ...fetches],
        scriptSize: size,
        scriptFetches: [],
        frame: { greet: "Hello, frame! You've been greeted from C++!", windowTitle: refused },
        frameChannelWindowTitle: refused,
        frameChannelGreet: "Hello, frame! You've been greeted from C++!",
        fallbackGreet: "Hello, e2e! You've been greeted from C++!",
        fallbackSize: size,
      });
      assert.match(greetWithoutName.rejected, /^invalid args `name` for command `greet`: /);
      assert.notDeepEqual(windowTitle, refused);
      assert.notDeepEqual(fallbackWindowTitle, refused);
      assert.deepEqual(remote, {
        greet: "Hello, remote! You've been greeted from C++!",
        windowTitle: refused,
        fallbackGreet: "Hello, remote! You've been greeted from C++!",
        fallbackWindowTitle: refused,
      });
    },
  },

  // The path family in the program: the separator and delimiter the page script publishes,
  // the user's folders under this run's own data and home folders, and the path rules.
  paths: {
    pages: ["paths.html"],
    env(dataHome) {
      const home = path.join(dataHome, "home");
      const config = path.join(home, ".config");
      fs.mkdirSync(config, { recursive: true });
      // Downloads set up by the user; documents not.
      fs.writeFileSync(path.join(config, "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/My Downloads"\n');
      const runtime = path.join(dataHome, "run");
      fs.mkdirSync(runtime, { mode: 0o700 });
      return { HOME: home, XDG_CONFIG_HOME: config, XDG_RUNTIME_DIR: runtime };
    },
    check([run], { dataHome, program }) {
      assert.deepEqual(run.report, {
        values: { sep: "/", delimiter: ":", attributes: "object", assigned: false, kept: true },
        folders: {
          appData: path.join(dataHome, "com.valdrun.app"),
          appLog: path.join(dataHome, "com.valdrun.app", "logs"),
          home: path.join(dataHome, "home"),
          download: path.join(dataHome, "home", "My Downloads"),
          document: { rejected: "unknown path" },
          runtime: path.join(dataHome, "run"),
          resource: path.join(path.dirname(program), "_up_", "x"),
        },
        operations: {
          extname: "gz",
          basename: "report",
          join: "a/b/c",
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
};
