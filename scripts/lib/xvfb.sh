# Sourced by the scripts that need a display. start_xvfb starts Xvfb on a display number it
# chooses itself (-displayfd, so two runs never race for one), exports DISPLAY, and stops it
# when the shell exits.
start_xvfb() {
  local ready
  ready=$(mktemp)
  # -noreset: the server stays up as it is when its last client leaves, so programs run one
  # after another find it ready.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$ready" >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    if [ -s "$ready" ]; then
      export DISPLAY=":$(head -n 1 "$ready")"
      rm -f "$ready"
      return 0
    fi
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$ready"
  echo "Xvfb did not start" >&2
  return 1
}
