#!/usr/bin/env bash
# End-to-end tests of the real Vantrel.dll under Wine, in a private prefix:
# the host program loads the library as the engine does and plays a tone.
#   tests/wine/e2e.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
# WINDOWS_BUILD_DIR holds Vantrel.dll, tools/vantrel-host.exe and the test
# programs; LINUX_BUILD_DIR holds the checkers (tests/wine/checkers).
set -u
win=$(realpath "$1")
linux=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/vantrel-e2e.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all HOME="$work/home"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
checkers="$linux/tests/wine/checkers"
started=$(date +%s)
passed=0
failed=0

winpath() { echo "Z:${1//\//\\}"; }
host() { timeout 180 "$wine" "$win/tools/vantrel-host.exe" --library "$(winpath "$win/Vantrel.dll")" "$@" 2>&1; }
pass() { passed=$((passed + 1)); echo "PASS $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1"; }
expect() { # name, text, pattern
  if grep -qE "$3" <<<"$2"; then pass "$1"; else fail "$1 (no '$3' in output)"; echo "$2" | tail -n 15; fi
}

# ALSA's default device is a file plug-in over the null device: Wine's WASAPI
# endpoint plays into a WAV file that the test reads back.
mkdir -p "$HOME"
cat >"$HOME/.asoundrc" <<ASOUNDRC
pcm.!default {
  type file
  slave.pcm "null"
  file "$work/out.wav"
  format "wav"
}
ASOUNDRC

echo "=== Wine prefix"
timeout 300 "$wine" wineboot -i >/dev/null 2>&1

source "$here/e2e-cases.sh"

"$wineserver" -k >/dev/null 2>&1
elapsed=$(( $(date +%s) - started ))
echo "end-to-end under Wine: $passed passed, $failed failed in ${elapsed} s"
if [ "$failed" -eq 0 ]; then rm -rf "$work"; else echo "files kept in $work"; fi
[ "$failed" -eq 0 ]
