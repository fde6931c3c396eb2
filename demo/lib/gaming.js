// What a streamed game may count on here, added to the bridge facts: how the host answers
// the microphone and the clipboard for this page, and whether H.264 plays.
const words = { granted: "allowed", denied: "blocked", prompt: "asks you first" };

function fact(term, value) {
  const dt = document.createElement("dt");
  dt.textContent = term;
  const dd = document.createElement("dd");
  dd.textContent = value;
  document.querySelector("#facts").append(dt, dd);
  return dd;
}

for (const [term, name] of [
  ["Microphone", "microphone"],
  ["Clipboard", "clipboard-read"],
]) {
  try {
    const status = await navigator.permissions.query({ name });
    const shown = fact(term, words[status.state] ?? status.state);
    status.addEventListener("change", () => (shown.textContent = words[status.state] ?? status.state));
  } catch {
    fact(term, "not offered");
  }
}
const h264 = window.MediaSource?.isTypeSupported('video/mp4; codecs="avc1.42c015"');
fact("H.264 video", h264 ? "plays" : "needs gstreamer1.0-libav");
