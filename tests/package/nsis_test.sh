#!/usr/bin/env bash
# Checks the Windows installer that scripts/package puts in <folder>, under Wine, as a user
# would, with no network (so no web view runtime can be fetched, as on a machine offline):
# /S installs it into a scratch prefix, says on standard error that the runtime is missing
# and exits 0; the program, the uninstaller, the Start-menu shortcut and the uninstall entry
# are where they belong, the program stripped; the installed program ends with 101 and its
# missing-runtime line; the registered uninstaller removes everything the installer made.
#
#   nsis_test.sh <folder>
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

shopt -s nullglob
installers=("$1"/valdrun_*-installer.exe)
if [ ${#installers[@]} -eq 0 ]; then
  echo "skipped: no installer in $1 (scripts/package nsis makes it once valdrun.exe is built)"
  exit 77
fi
installer=$(realpath "${installers[0]}")
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: taking the network away (a private network namespace) needs root"
  exit 77
fi

# The whole run happens in one network namespace of its own, with no network.
if [ -z "${VALDRUN_NSIS_OFFLINE:-}" ]; then
  exec unshare --net env VALDRUN_NSIS_OFFLINE=1 bash "$0" "$@"
fi

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix HOME=$scratch/home WINEDEBUG=-all DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
# No desktop menu entries in the scratch home; no offer to fetch Mono or Gecko.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
mkdir -p "$HOME"
# The 64-bit loader itself (the wine wrapper adds a warning about 32-bit support to stderr),
# and the server from beside it.
# shellcheck source=../../scripts/lib/wine.sh
source "$(dirname "$0")/../../scripts/lib/wine.sh"
wine=$wine_loader
cleanup() {
  "$wine_server" -k 2>/dev/null || true
  "$wine_server" -w 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

"$wine" wineboot --init >/dev/null 2>&1
"$wine_server" -w
# From here on one server serves every step, to the end: what a step writes to the registry
# is what the next one reads, with no server going down (saving) and another coming up
# (loading) in between. Each step is waited for by its own process; the one that leaves a
# process behind (the uninstaller) is waited for by name.
"$wine_server" -p
drive=$WINEPREFIX/drive_c
# What is on the drive before. Not the installer's to remove: the program's own data,
# temporary files, what Windows' internet layer keeps, and the user's shared folder of
# programs.
snapshot() {
  (cd "$drive" && find . | grep -v -e '/Temp/' -e '/Temp$' -e '/com\.valdrun\.app' \
    -e '/AppData/Local/Microsoft/' -e '/AppData/Local/Programs$' | sort)
}
snapshot >"$scratch/before"

# --- Silent install ---
status=0
"$wine" "$installer" /S 2>"$scratch/install.err" || status=$?
[ "$status" -eq 0 ] || fail "the installer ended with $status: $(cat "$scratch/install.err")"
grep -q "WebView2 Runtime is missing" "$scratch/install.err" ||
  fail "the installer did not say that the runtime is missing; stderr: $(cat "$scratch/install.err")"

user=$drive/users/$(id -un)
folder=$user/AppData/Local/Programs/Valdrun
for file in "$folder/valdrun.exe" "$folder/uninstall.exe" \
  "$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Valdrun.lnk"; do
  [ -f "$file" ] || fail "$file is not installed"
done
# The program goes out stripped: no debug sections, no symbol table.
if x86_64-w64-mingw32-objdump -h "$folder/valdrun.exe" | grep -q ' \.debug_'; then
  fail "the installed valdrun.exe carries debug sections"
fi
x86_64-w64-mingw32-objdump -t "$folder/valdrun.exe" | grep -q '^\[ *[0-9]' &&
  fail "the installed valdrun.exe carries a symbol table"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.valdrun.app'
registered() { "$wine" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p"; }
[ "$(registered DisplayVersion)" = 0.1.0 ] || fail "no uninstall entry for version 0.1.0 under $key"
uninstaller=$(registered UninstallString)
[ "$uninstaller" = '"C:\users\'"$(id -un)"'\AppData\Local\Programs\Valdrun\uninstall.exe"' ] ||
  fail "the uninstall entry names $uninstaller"

# --- The installed program, with no runtime on the machine ---
status=0
"$wine" "$folder/valdrun.exe" 2>"$scratch/program.err" || status=$?
[ "$status" -eq 101 ] || fail "the installed program ended with $status: $(cat "$scratch/program.err")"
grep -q "^Failed to setup app: runtime error: failed to create webview: WebView2 error: " "$scratch/program.err" ||
  fail "the installed program did not report the missing runtime: $(cat "$scratch/program.err")"

# --- Uninstall, as Windows' settings start it, silently ---
# The uninstaller runs a copy of itself from the temporary folder, given the installation
# folder as "_?=<folder>", and ends at once; the copy is started before the original ends,
# and does the work.
"$wine" "${uninstaller//\"/}" /S
# This prefix's copy: the one with the installation folder as its argument and this prefix
# in its environment.
copy_running() {
  local pid
  for pid in $(pgrep -f '_\?=C:'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}
for _ in $(seq 1200); do
  copy_running || break
  sleep 0.1
done
copy_running && fail "the uninstaller's copy did not end within two minutes"
[ -z "$(registered DisplayName)" ] || fail "the uninstall entry is still there"
snapshot >"$scratch/after"
left=$(comm -13 "$scratch/before" "$scratch/after")
[ -z "$left" ] || fail "left behind after uninstalling: $left"
echo "installed silently, ran (101, runtime missing), uninstalled: $installer"
