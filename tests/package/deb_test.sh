#!/usr/bin/env bash
# Checks the Debian package that scripts/package puts in <folder>:
#
#   deb_test.sh lintian <folder>
#       lintian finds no error in it.
#   deb_test.sh fields <folder>
#       its control fields pull in what video needs.
#   deb_test.sh install <folder> <x11_window>
#       installs it with apt-get as a user would, checks what a desktop reads (launcher entry,
#       icons, metadata), starts the installed program on $DISPLAY, checks its window, closes
#       it as a window manager does (exit code 0), starts it again on a stand-in start page
#       that plays H.264, removes the package and finds nothing of it left. Changes the
#       machine: needs root and a machine without valdrun installed; /etc/hosts and the
#       system's CA bundle are changed for the H.264 run and restored.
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
if [ "$mode" = fields ]; then
  # What a streaming page cannot do without is a dependency; the rest is recommended, and
  # decoding on the graphics card suggested.
  for want in Depends:gstreamer1.0-libav Depends:gstreamer1.0-plugins-good Recommends:gstreamer1.0-plugins-bad \
    Recommends:gstreamer1.0-gl Suggests:gstreamer1.0-vaapi Suggests:va-driver-all; do
    field=${want%%:*}
    value=$(dpkg-deb -f "$deb" "$field")
    grep -qE "(^|, )${want#*:}(,| |\$)" <<<"$value" || fail "$field does not name ${want#*:}: $value"
  done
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
server=""
bundle=/etc/ssl/certs/ca-certificates.crt
cleanup() {
  [ -z "$pid" ] || kill -9 "$pid" 2>/dev/null || true
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  # Written back in place: /etc/hosts may be a mount of its own.
  [ ! -f "$scratch/hosts" ] || cat "$scratch/hosts" >/etc/hosts
  [ ! -f "$scratch/bundle" ] || cat "$scratch/bundle" >"$bundle"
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
closed_with_0() {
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
}

info=$("$x11_window" info "$pid" 20000) || fail "no window; stderr: $(cat "$scratch/stderr")"
title=${info#* * * }
[ "$title" = Valdrun ] || fail "window title is '$title' ($info)"
read -r _ wm_class < <("$x11_window" class "$pid")
[ "$wm_class" = "$(value StartupWMClass)" ] ||
  fail "the window's WM_CLASS class is '$wm_class', the launcher's StartupWMClass '$(value StartupWMClass)'"

closed_with_0

# --- The installed program plays H.264 with what the package pulled in ---
# Its start page is compiled in, so the service is played here: its host resolves to
# loopback, where a server with a certificate of a scratch authority, trusted for this run,
# serves a page that plays a clip through Media Source Extensions.
start_url=$(grep -aoE 'https://[a-z0-9.-]+/yun\.html' "$private/valdrun" | head -1)
[ -n "$start_url" ] || fail "no start page address in $private/valdrun"
host=${start_url#https://}
host=${host%%/*}
tls=$scratch/tls
mkdir -p "$tls"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=valdrun package test authority" \
  -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=$host" -keyout "$tls/key.pem" -out "$tls/req.pem" 2>/dev/null
printf 'subjectAltName=DNS:%s\n' "$host" >"$tls/ext"
openssl x509 -req -in "$tls/req.pem" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 1 \
  -extfile "$tls/ext" -out "$tls/cert.pem" 2>/dev/null
gst-launch-1.0 -q videotestsrc num-buffers=60 ! video/x-raw,width=320,height=240,framerate=30/1 ! \
  x264enc key-int-max=30 bframes=0 bitrate=200 speed-preset=ultrafast ! video/x-h264,profile=constrained-baseline ! \
  h264parse ! mp4mux fragment-duration=500 streamable=true ! filesink location="$scratch/clip.mp4"
cp /etc/hosts "$scratch/hosts"
cp "$bundle" "$scratch/bundle"
printf '127.0.0.1 %s\n' "$host" >>/etc/hosts
cat "$tls/ca.pem" >>"$bundle"

tests=$(cd "$(dirname "$0")/.." && pwd)
node "$tests/package/serve_start_page.mjs" "$tls/key.pem" "$tls/cert.pem" "$scratch/clip.mp4" \
  "$tests/e2e/pages/media.js" >"$scratch/played" 2>"$scratch/server" &
server=$!
for _ in $(seq 50); do
  grep -q listening "$scratch/server" && break
  sleep 0.1
done
"${command[@]}" 2>"$scratch/stderr" &
pid=$!
wait "$server" || true
server=""
played=$(cat "$scratch/played")
[ "$played" = '{"supported":true,"size":[320,240],"moved":true}' ] ||
  fail "the installed program did not play H.264 on $start_url: $played; stderr: $(cat "$scratch/stderr")"
closed_with_0
cat "$scratch/hosts" >/etc/hosts
cat "$scratch/bundle" >"$bundle"
rm "$scratch/hosts" "$scratch/bundle"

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
