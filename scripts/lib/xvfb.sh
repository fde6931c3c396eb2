# Sourced by the scripts that need a display. start_xvfb picks a free display number,
# starts Xvfb on it in the background, exports DISPLAY, and stops it when the shell exits.
start_xvfb() {
  local n=99
  while [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ]; do n=$((n + 1)); done
  # -noreset: the server stays up as it is when its last client leaves, so programs run one
  # after another find it ready.
  Xvfb ":${n}" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT
  export DISPLAY=":${n}"
  for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X${n}" ] && return 0
    sleep 0.1
  done
  echo "Xvfb did not start on :${n}" >&2
  return 1
}
