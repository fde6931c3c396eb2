// The demo start page: calls the host through the bridge and shows each answer, or each
// error exactly as the page receives it.
import { invoke } from "./lib/host.js";
import { buildMenus } from "./lib/menus.js";
import { pathValues, userFolders } from "./lib/paths.js";

const $ = (selector) => document.querySelector(selector);

function show(cmd, args, outcome, value) {
  const item = document.createElement("li");
  item.className = outcome;
  const head = document.createElement("div");
  const badge = document.createElement("span");
  badge.className = "badge";
  badge.textContent = outcome === "ok" ? "answered" : "error";
  const name = document.createElement("code");
  name.textContent = `${cmd}(${args === undefined ? "" : JSON.stringify(args)})`;
  head.append(badge, name);
  const text = document.createElement("p");
  text.textContent = typeof value === "string" ? value : JSON.stringify(value);
  item.append(head, text);
  $("#calls").prepend(item);
}

async function call(cmd, args) {
  try {
    const value = await invoke(cmd, args);
    show(cmd, args, "ok", value);
    return value;
  } catch (error) {
    show(cmd, args, "error", error);
    throw error;
  }
}

async function greet(name) {
  const reply = $("#reply");
  try {
    reply.textContent = await call("greet", { name });
    reply.className = "reply ok";
  } catch (error) {
    reply.textContent = String(error);
    reply.className = "reply error";
  }
}

function describeBridge() {
  const internals = window.__HOST_INTERNALS__;
  const { currentWindow, currentWebview } = internals.metadata;
  const facts = [
    ["Host", window.isHost ? "present" : "absent"],
    ["Window", `${currentWindow.label} · web view ${currentWebview.label}`],
    ["Calls go to", new URL(internals.convertFileSrc("", "ipc")).origin],
    ["Fallback", typeof window.ipc?.postMessage === "function" ? "message channel ready" : "none"],
    ["Pattern", internals.__HOST_PATTERN__.pattern],
    ["Invoke key", "kept inside the bridge"],
  ];
  fillList($("#facts"), facts);
}

function fillList(list, entries) {
  for (const [term, value] of entries) {
    const dt = document.createElement("dt");
    dt.textContent = term;
    const dd = document.createElement("dd");
    dd.textContent = value;
    list.append(dt, dd);
  }
}

async function describeFolders() {
  const { sep, delimiter } = pathValues();
  $("#path-values").textContent = `sep ${JSON.stringify(sep)} · delimiter ${JSON.stringify(delimiter)}`;
  fillList($("#folders"), await userFolders());
}

async function showMenus() {
  const clicks = $("#menu-clicks");
  const popup = await buildMenus((id) => {
    const item = document.createElement("li");
    item.textContent = `clicked ${JSON.stringify(id)}`;
    clicks.prepend(item);
  });
  $("#popup").addEventListener("click", () => popup().catch(() => {}));
  $(".menus").addEventListener("contextmenu", (event) => {
    event.preventDefault();
    popup().catch(() => {});
  });
}

const tries = {
  refused: () => call("plugin:fs|read_file", { path: "/etc/hostname" }),
  unnamed: () => call("greet", {}),
};

$("#greet-form").addEventListener("submit", (event) => {
  event.preventDefault();
  greet($("#name").value);
});
for (const button of document.querySelectorAll("[data-try]")) {
  button.addEventListener("click", () => tries[button.dataset.try]().catch(() => {}));
}

if (window.isHost) {
  $("#status").textContent = "connected to the host";
  $("#status").classList.add("live");
  describeBridge();
  await describeFolders();
  await showMenus().catch(() => {});
  await tries.refused().catch(() => {});
  await tries.unnamed().catch(() => {});
  await greet($("#name").value);
} else {
  $("#status").textContent = "no host: open this page in Valdrun";
}
