#!/usr/bin/env bash
# Smoke test of the test ASIO driver under Wine, in a private prefix that is
# removed afterwards: registration writes the keys the ASIO catalogue reads,
# the host lists the driver under the FNV-1a hash of its class identifier and
# plays through it for each served sample type (and one mix of types), and the
# record file holds exactly one half-buffer per channel for every switch.
# VantrelTestAsioCheck.exe first checks the driver object directly.
# Usage: tests/wine/driver-smoke.sh BUILD_DIR   (the mingw-w64 build folder)
set -u
build=$(cd "${1:?usage: driver-smoke.sh BUILD_DIR}" && pwd)
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEDEBUG=-all
WINEPREFIX=$(mktemp -d /tmp/vantrel-driver-smoke.XXXXXX)
export WINEPREFIX
cleanup() { "$wineserver" -k >/dev/null 2>&1; rm -rf "$WINEPREFIX"; }
trap cleanup EXIT

clsid='{6B1E2C3D-4A5F-4E70-8A9B-0C1D2E3F4A5B}'
driverKey='HKLM\SOFTWARE\ASIO\Vantrel Test ASIO'
buffer=256
channels=2
passed=0
failed=0
check() { # description, then a command that succeeds when the check passes
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok    $what"; else failed=$((failed + 1)); echo "FAIL  $what"; fi
}
w() { timeout 120 "$wine" "$@" 2>/dev/null | tr -d '\r'; }
winPath() { w winepath -w "$1"; }
regValue() { w reg query "$1" /v "$2" | awk -v n="$2" '$1 == n { print $3 }'; }

# FNV-1a over the class identifier's bytes in memory order (Data1..Data3 little-endian).
hex=$(echo "$clsid" | tr -d '{}-')
bytes="${hex:6:2}${hex:4:2}${hex:2:2}${hex:0:2}${hex:10:2}${hex:8:2}${hex:14:2}${hex:12:2}${hex:16:16}"
hash=$((0x811C9DC5))
for ((i = 0; i < 32; i += 2)); do hash=$(((hash ^ 0x${bytes:i:2}) * 0x01000193 & 0xFFFFFFFF)); done
deviceId=$(printf '0x%08X' "$hash")

dll=$build/tests/wine/asio-test-driver/VantrelTestAsio.dll
host=$build/tools/vantrel-host.exe
"$wine" wineboot -i >/dev/null 2>&1
dllWin=$(winPath "$dll")
libWin=$(winPath "$build/Vantrel.dll")

# Direct checks of the driver object, before registration so its defaults apply.
checkOut=$(w "$build/tests/wine/asio-test-driver/VantrelTestAsioCheck.exe" "$dllWin")
echo "$checkOut" | grep -v '^driver check:'
if [[ $(tail -n 1 <<<"$checkOut") =~ ^driver\ check:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
  passed=$((passed + BASH_REMATCH[1])); failed=$((failed + BASH_REMATCH[2]))
else
  check "driver check ran to its end" false
fi

w regsvr32 /s "$dllWin" >/dev/null
check "registered: ASIO key names the class" test "$(regValue "$driverKey" CLSID)" = "$clsid"
check "registered: class points at the DLL" \
  test "$(w reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve | awk '/REG_SZ/ { sub(/.*REG_SZ +/, ""); print }')" = "$dllWin"
check "registered: apartment threading" test "$(regValue "HKCR\\CLSID\\$clsid\\InprocServer32" ThreadingModel)" = Apartment

list=$(w "$host" --library "$libWin" --list)
check "listed as $deviceId" grep -q "^ *$deviceId .*Vantrel Test ASIO\$" <<<"$list"

# One run: sample types as SampleType and SampleTypes; widths of the channels.
play() {
  local type=$1 types=$2; shift 2
  local name="type $type${types:+ with SampleTypes $types}"
  local record=$WINEPREFIX/record.raw
  w reg add "$driverKey" /v SampleType /t REG_DWORD /d "$type" /f >/dev/null
  w reg delete "$driverKey" /v SampleTypes /f >/dev/null
  [ -n "$types" ] && w reg add "$driverKey" /v SampleTypes /t REG_SZ /d "$types" /f >/dev/null
  w reg add "$driverKey" /v RecordFile /t REG_SZ /d "$(winPath "$record")" /f >/dev/null
  local out
  out=$(w "$host" --library "$libWin" --device "${deviceId#0x}" --seconds 2)
  local switches readies size half=0 width
  switches=$(($(regValue "$driverKey" SwitchCount)))
  readies=$(($(regValue "$driverKey" OutputReadyCount)))
  size=$(stat -c %s "$record" 2>/dev/null || echo -1)
  for width in "$@"; do half=$((half + buffer * width)); done
  echo "      $name: $switches switches, $readies outputReady, $size bytes"
  check "$name: host played" grep -q '^PASS: tone played' <<<"$out"
  check "$name: outputReady at every switch" test "$switches" -gt 0 -a "$readies" -eq "$switches"
  check "$name: record is switches x $channels channels x $buffer x width" test "$size" -eq $((switches * half))
}
play 16 "" 2 2
play 17 "" 3 3
play 18 "" 4 4
play 19 "" 4 4
play 20 "" 8 8
play 19 "16,20" 2 8

w regsvr32 /s /u "$dllWin" >/dev/null
check "unregistered: ASIO key removed" bash -c "! timeout 60 '$wine' reg query '$driverKey' >/dev/null 2>&1"
check "unregistered: class removed" bash -c "! timeout 60 '$wine' reg query 'HKCR\\CLSID\\$clsid' >/dev/null 2>&1"

echo "driver smoke: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
