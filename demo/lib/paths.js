// The user's folders as the host sees them, and how the host writes paths.
import { invoke } from "./host.js";

// The host's numbers for the folders the demo shows.
const FOLDERS = [
  ["Home", 21],
  ["Downloads", 7],
  ["App data", 14],
  ["Temporary", 12],
];

// [label, path] pairs, with the home folder written "~" inside the others, as a shell
// would; a folder the host cannot report shows the host's reason instead.
export async function userFolders() {
  const found = await Promise.all(
    FOLDERS.map(async ([label, directory]) => {
      try {
        return [label, await invoke("plugin:path|resolve_directory", { directory })];
      } catch (error) {
        return [label, null, `(${error})`];
      }
    }),
  );
  const home = found[0][1];
  const { sep } = pathValues();
  return found.map(([label, path, reason]) => {
    if (path === null) return [label, reason];
    const underHome = home !== null && label !== "Home" && path.startsWith(home + sep);
    return [label, underHome ? "~" + path.slice(home.length) : path];
  });
}

// The separator and list delimiter the host publishes to every page.
export function pathValues() {
  return window.__HOST_INTERNALS__.plugins.path;
}
