// A native menu bar and a context menu built through the bridge; the host reports each
// chosen item's menu id on a channel.
import { Channel, invoke } from "./host.js";

const menu = (command, args) => invoke("plugin:menu|" + command, args);

// Builds the window's menu bar and a context menu; onClick receives each chosen menu id.
// Answers a function that pops the context menu up at the cursor.
export async function buildMenus(onClick) {
  const clicks = new Channel(onClick);
  const bar = await menu("new", {
    kind: "Menu",
    options: {
      items: [
        {
          text: "&Game",
          items: [
            { text: "&Resume", id: "resume", accelerator: "CmdOrCtrl+R", handler: clicks },
            { text: "&Pause", id: "pause", accelerator: "CmdOrCtrl+P", handler: clicks },
            { item: "Separator" },
            { item: "Quit" },
          ],
        },
        { text: "&Edit", items: [{ item: "Copy" }, { item: "Paste" }, { item: "SelectAll" }] },
        {
          text: "&View",
          items: [
            { text: "Show &stats", id: "stats", checked: true, accelerator: "F3", handler: clicks },
            { item: "Fullscreen", text: "&Full screen" },
          ],
        },
        { text: "&Help", items: [{ item: { About: { name: "Valdrun", comments: "The demo start page" } } }] },
      ],
    },
    handler: clicks,
  });
  await menu("set_as_window_menu", { rid: bar[0] });
  const context = await menu("new", {
    kind: "Menu",
    options: {
      items: [
        { text: "&Invite a friend", id: "invite", handler: clicks },
        { text: "&Report a problem", id: "report", handler: clicks },
      ],
    },
    handler: clicks,
  });
  return () => menu("popup", { rid: context[0], kind: "Menu" });
}
