// Files dragged onto the window from a file manager: the host takes the drop over and tells
// the page through its drag events, with the files' paths. The page shows where the pointer
// is while they hover, and the paths once they are dropped.
import { listen } from "./host.js";

const overlay = document.createElement("div");
overlay.className = "drop-overlay";
overlay.setAttribute("aria-live", "polite");
document.body.append(overlay);

let hideLater;
function showOverlay(title, lines) {
  clearTimeout(hideLater);
  overlay.replaceChildren();
  const heading = document.createElement("strong");
  heading.textContent = title;
  overlay.append(heading);
  for (const line of lines) {
    const item = document.createElement("code");
    item.textContent = line;
    overlay.append(item);
  }
  overlay.classList.add("shown");
}

function hideOverlay(after = 0) {
  clearTimeout(hideLater);
  hideLater = setTimeout(() => overlay.classList.remove("shown"), after);
}

const where = ({ x, y }) => `at ${Math.round(x)}, ${Math.round(y)} (physical pixels)`;
let hovering = [];

if (window.isHost) {
  await listen("host://drag-enter", ({ payload }) => {
    hovering = payload.paths;
    showOverlay(`Drop ${hovering.length === 1 ? "1 file" : hovering.length + " files"} here`, [where(payload.position)]);
  });
  await listen("host://drag-over", ({ payload }) => {
    showOverlay(`Drop ${hovering.length === 1 ? "1 file" : hovering.length + " files"} here`, [where(payload.position)]);
  });
  await listen("host://drag-leave", () => hideOverlay());
  await listen("host://drag-drop", ({ payload }) => {
    showOverlay(`Dropped ${where(payload.position)}`, payload.paths);
    hideOverlay(5000);
  });
}
