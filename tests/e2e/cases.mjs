// The end-to-end cases: the pages each run of the program opens, in order, and what must hold
// of the runs (page reports, the window as X sees it, exit codes are checked by the runner).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

export const cases = {
  // One window titled "Valdrun" whose client area is 800 by 600 and all web view.
  window: {
    pages: ["window.html"],
    check([run]) {
      assert.deepEqual(run.window, { width: 800, height: 600, title: "Valdrun" });
      assert.deepEqual(run.report, { viewport: [800, 600] });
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
};
