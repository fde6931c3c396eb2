// Tells page code which window and web view its document lives in.
(function () {
  "use strict";
  Object.defineProperty(window.__HOST_INTERNALS__, "metadata", {
    value: {
      currentWindow: { label: __TEMPLATE_WINDOW_LABEL__ },
      currentWebview: { label: __TEMPLATE_WEBVIEW_LABEL__ },
    },
  });
})();
