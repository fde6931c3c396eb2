// Cases that fail against the Windows program for a fault of its web view glue that is known
// and not yet mended: each must fail showing that fault (so it keeps being seen), and a
// case that passes while listed here fails, so that the entry goes once the fault is mended.
export const knownFaults = {
  // No document script defines window.ipc on Windows, so the message channel throws.
  bridge_calls: {
    because: "window.ipc is missing on Windows (issue 25)",
    shows: /Cannot read properties of undefined \(reading 'postMessage'\)/,
  },
  bridge_objects: {
    because: "window.ipc is missing on Windows (issue 25)",
    shows: /\+\s+ipc: 'absent',\n-\s+ipc: 'object',/,
  },
  // Navigate is called without waiting for the document scripts' completions.
  scripts_late: {
    because: "document scripts are not awaited before Navigate (issue 25)",
    shows: /document scripts came after the document of https:\/\/play\.valdrun\.com\/yun\.html/,
  },
};
