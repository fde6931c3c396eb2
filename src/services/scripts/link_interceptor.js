// Clicks on links that ask for a new browsing context go to the system's handler for the
// address instead of opening inside the client. Runs after the bridge's scripts, so
// `__HOST_INTERNALS__.invoke` exists.
"use strict";

const OPENED_PREFIXES = ["http://", "https://", "mailto:", "tel:"];

function openedByTheSystem(link) {
  // `href` is the address as the engine resolved it, scheme in lower case. Links inside SVG
  // have an object there, not a string, and are left alone.
  const href = link.href;
  return (
    typeof href === "string" &&
    href !== "" &&
    OPENED_PREFIXES.some((prefix) => href.startsWith(prefix)) &&
    link.target === "_blank"
  );
}

function onClick(event) {
  // The nearest enclosing link decides: a click on an image inside a link is a click on it.
  for (let element = event.target; element; element = element.parentElement) {
    if (!element.matches("a")) {
      continue;
    }
    if (openedByTheSystem(element)) {
      // The answer is of no use to the page; the click is settled either way.
      window.__HOST_INTERNALS__.invoke("plugin:shell|open", { path: element.href });
      event.preventDefault();
    }
    return;
  }
}

function install() {
  const body = document.querySelector("body");
  if (body) {
    body.addEventListener("click", onClick);
  }
}

if (document.readyState === "complete" || document.readyState === "interactive") {
  install();
} else {
  window.addEventListener("DOMContentLoaded", install, true);
}
