#!/usr/bin/env bash
# Runs wayland_smoke under weston's headless backend with no X display. Without weston the
# case is skipped (exit 77) and says why.
#   wayland_smoke.sh <wayland_smoke binary>
set -euo pipefail
if ! command -v weston >/dev/null; then
  echo "skipped: weston is not installed (scripts/install-deps linux installs it)"
  exit 77
fi
runtime=$(mktemp -d)
chmod 700 "$runtime"
socket=valdrun-smoke
export XDG_RUNTIME_DIR="$runtime"
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 --width=1280 --height=800 \
  --no-config --log="$runtime/weston.log" &
weston_pid=$!
trap 'kill "$weston_pid" 2>/dev/null || true; wait "$weston_pid" 2>/dev/null || true; rm -rf "$runtime"' EXIT
for _ in $(seq 100); do
  [ -S "$runtime/$socket" ] && break
  kill -0 "$weston_pid" 2>/dev/null || { cat "$runtime/weston.log"; exit 1; }
  sleep 0.1
done
[ -S "$runtime/$socket" ] || { echo "weston did not open its socket"; cat "$runtime/weston.log"; exit 1; }
mkdir -p "$runtime/data"
env -u DISPLAY GDK_BACKEND=wayland WAYLAND_DISPLAY="$socket" NO_AT_BRIDGE=1 \
  XDG_DATA_HOME="$runtime/data" XDG_CACHE_HOME="$runtime/data/cache" "$1"
