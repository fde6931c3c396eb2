// The user's folders as the host sees them, and how the host writes paths.
import { invoke } from "./host.js";

// The host's numbers for the folders the demo shows.
const FOLDERS = [
  ["Home", 21],
  ["Downloads", 7],
  ["App data", 14],
  ["Temporary", 12],
];

// [label, path] pairs; a folder the host cannot report shows the host's reason instead.
export async function userFolders() {
  return Promise.all(
    FOLDERS.map(async ([label, directory]) => {
      try {
        return [label, await invoke("plugin:path|resolve_directory", { directory })];
      } catch (error) {
        return [label, `(${error})`];
      }
    }),
  );
}

// The separator and list delimiter the host publishes to every page.
export function pathValues() {
  return window.__HOST_INTERNALS__.plugins.path;
}
