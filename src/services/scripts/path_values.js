// The host's path separator and path-list delimiter, for pages that build paths themselves.
// Runs after the bridge's scripts, so `__HOST_INTERNALS__.plugins` exists.
"use strict";

Object.defineProperty(window.__HOST_INTERNALS__.plugins, "path", {
  value: { sep: __TEMPLATE_SEPARATOR__, delimiter: __TEMPLATE_DELIMITER__ },
});
