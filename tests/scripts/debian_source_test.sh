#!/usr/bin/env bash
# scripts/lib/debian-source against a stand-in archive (apt-cache and apt-get on PATH) that
# lists three versions of a package and serves only the oldest, the way a mirror answers
# while a security update is listed but its files give 404: the versions are tried newest
# first in dpkg's order, each refusal is said with the archive's reason, and the first that
# unpacks is taken. A version named on the command line goes before all of them.
set -euo pipefail

script=$(realpath "$(dirname "$0")/../../scripts/lib/debian-source")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir "$scratch/bin"
cat >"$scratch/bin/apt-cache" <<'FAKE'
#!/usr/bin/env bash
[ "$1 $2" = "showsrc demo" ] || exit 0
printf 'Package: demo\nVersion: 1.2-1\n\nPackage: demo\nVersion: 1.2-1+deb12u10\n\nPackage: demo\nVersion: 1.2-1+deb12u9\n'
FAKE
cat >"$scratch/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "${@: -1}" >>"$TRIED"
case "${@: -1}" in
  demo=1.2-1)
    mkdir -p demo-1.2 && echo built >demo-1.2/CMakeLists.txt ;;
  *)
    echo "E: Failed to fetch http://archive.invalid/pool/demo_${1#*=}.dsc  404  Not Found" >&2
    exit 100 ;;
esac
FAKE
chmod +x "$scratch/bin/"*
export PATH="$scratch/bin:$PATH" TRIED="$scratch/tried"

taken=$("$script" demo "$scratch/out/src" 0.9-9 2>"$scratch/err") || fail "no version taken: $(cat "$scratch/err")"
[ "$taken" = 1.2-1 ] || fail "took '$taken', not the one version served"
[ -f "$scratch/out/src/CMakeLists.txt" ] || fail "the source is not in the destination"
expected=$'demo=0.9-9\ndemo=1.2-1+deb12u10\ndemo=1.2-1+deb12u9\ndemo=1.2-1'
[ "$(cat "$TRIED")" = "$expected" ] || fail "tried, in order: $(cat "$TRIED")"
grep -q '^debian-source: demo 1.2-1+deb12u10 is not to be had (Failed to fetch .*404  Not Found); trying the next version$' \
  "$scratch/err" || fail "the refusal of the newest is not said: $(cat "$scratch/err")"
[ -z "$(find "$scratch/out" -name '.debian-source.*')" ] || fail "scratch folders left behind"

# Nothing served: a failure that says so, and no destination.
rm -rf "$scratch/out" "$TRIED"
sed -i 's/demo=1.2-1)/demo=never)/' "$scratch/bin/apt-get"
if "$script" demo "$scratch/out/src" 2>"$scratch/err"; then fail "succeeded with nothing served"; fi
grep -q '^debian-source: no version of demo could be fetched$' "$scratch/err" || fail "no final refusal: $(cat "$scratch/err")"
[ ! -e "$scratch/out/src" ] || fail "a destination was made"
echo "newest served version taken after refusals; nothing served is an error"
