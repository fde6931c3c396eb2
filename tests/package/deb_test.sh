#!/usr/bin/env bash
# Checks the Debian package that scripts/package puts in <folder>:
#
#   deb_test.sh lintian <folder>
#       lintian finds no error in it.
#   deb_test.sh install <folder> <x11_window>
#       installs it with apt-get as a user would, checks what a desktop reads (launcher entry,
#       icons, metadata), starts the installed program on $DISPLAY, checks its window, closes
#       it as a window manager does (exit code 0), removes the package and finds nothing of
#       it left. Changes the machine: needs root and a machine without valdrun installed.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mode=$1
shopt -s nullglob
debs=("$2"/valdrun_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one valdrun_*.deb in $2 (scripts/package deb makes it), found ${#debs[@]}"
deb=$(realpath "${debs[0]}")

if [ "$mode" = lintian ]; then
  lintian --fail-on error --no-tag-display-limit "$deb"
  exit 0
fi
[ "$mode" = install ] || fail "unknown mode $mode"
x11_window=$3

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package needs root"
  exit 77
fi
dpkg-query -W -f='${Status}\n' valdrun 2>/dev/null | grep -qv not-installed &&
  fail "valdrun is already on this machine; this test installs and removes it"

export DEBIAN_FRONTEND=noninteractive
# Recommended packages would need the network; they play no part in what is checked here.
apt=(apt-get -o DPkg::Lock::Timeout=900 -y -q --no-install-recommends)
scratch=$(mktemp -d)
pid=""
cleanup() {
  [ -z "$pid" ] || kill -9 "$pid" 2>/dev/null || true
  if dpkg-query -W valdrun >/dev/null 2>&1; then "${apt[@]}" purge valdrun >/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

"${apt[@]}" install "$deb"
dpkg -L valdrun >"$scratch/files"

# --- What is installed, and what a desktop reads from it ---
private=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/valdrun
entry=/usr/share/applications/com.valdrun.app.desktop
metainfo=/usr/share/metainfo/com.valdrun.app.metainfo.xml
for file in "$private/web-extension/libvaldrun_web_extension.so" "$entry" "$metainfo" \
  /usr/share/man/man1/valdrun.1.gz /usr/share/doc/valdrun/copyright; do
  [ -f "$file" ] || fail "$file is not installed"
done
[ "$(readlink -f "$(command -v valdrun)")" = "$private/valdrun" ] ||
  fail "valdrun on PATH is not the program in $private (the web extension is found beside it)"
desktop-file-validate "$entry"
appstreamcli validate --no-net "$metainfo"

value() { sed -n "s/^$1=//p" "$entry"; }
icon=$(value Icon)
for folder_size in 32x32:32x32 128x128:128x128 128x128@2:256x256; do
  file=/usr/share/icons/hicolor/${folder_size%%:*}/apps/$icon.png
  [ -f "$file" ] || fail "the launcher's icon $icon is not in $file"
  size=$(identify -format '%wx%h' "$file")
  [ "$size" = "${folder_size#*:}" ] || fail "$file is $size, its folder wants ${folder_size#*:}"
done

# --- The installed program, started as the launcher starts it, in a scratch home ---
export HOME=$scratch/home XDG_DATA_HOME=$scratch/home/.local/share XDG_CONFIG_HOME=$scratch/home/.config \
  XDG_CACHE_HOME=$scratch/home/.cache NO_AT_BRIDGE=1
mkdir -p "$HOME"
cd "$HOME"
read -ra command <<<"$(value Exec)"
"${command[@]}" 2>"$scratch/stderr" &
pid=$!

info=$("$x11_window" info "$pid" 20000) || fail "no window; stderr: $(cat "$scratch/stderr")"
title=${info#* * * }
[ "$title" = Valdrun ] || fail "window title is '$title' ($info)"
read -r _ wm_class < <("$x11_window" class "$pid")
[ "$wm_class" = "$(value StartupWMClass)" ] ||
  fail "the window's WM_CLASS class is '$wm_class', the launcher's StartupWMClass '$(value StartupWMClass)'"

"$x11_window" close "$pid"
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "still running 10 s after WM_DELETE_WINDOW"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit code $status after WM_DELETE_WINDOW; stderr: $(cat "$scratch/stderr")"

# The engine's helper processes end a moment after the program; they are known by the
# scratch data folder in their environment.
helpers() { grep -lsz "^XDG_DATA_HOME=$XDG_DATA_HOME\$" /proc/[0-9]*/environ || true; }
for _ in $(seq 100); do
  [ -z "$(helpers)" ] && break
  sleep 0.1
done
[ -z "$(helpers)" ] || fail "engine helper processes still running: $(helpers)"

# --- Removed, nothing of it is left ---
cd /
"${apt[@]}" remove valdrun
if dpkg-query -W -f='${Status}\n' valdrun 2>/dev/null | grep -qv not-installed; then
  fail "dpkg still knows valdrun: $(dpkg-query -W -f='${Status}' valdrun)"
fi
left=()
folders=()
while read -r path; do
  if [ -L "$path" ] || [ -f "$path" ]; then
    left+=("$path")
  elif [ -d "$path" ] && [ "$path" != /. ]; then
    folders+=("$path")
  fi
done <"$scratch/files"
# Shared folders (/usr/share/applications, ...) stay, as long as another package owns them.
if [ ${#folders[@]} -gt 0 ]; then
  owned=$(dpkg-query -S "${folders[@]}" 2>/dev/null | sed -n 's|^[^/]*: \(/.*\)$|\1|p' || true)
  for folder in "${folders[@]}"; do
    grep -qxF "$folder" <<<"$owned" || left+=("$folder")
  done
fi
[ ${#left[@]} -eq 0 ] || fail "left behind after removal: ${left[*]}"
echo "installed, ran, closed with 0 and removed: $deb"
