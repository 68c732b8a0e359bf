# The end-to-end cases, sourced by e2e.sh (which defines host, expect, pass,
# fail, winpath, $win, $checkers and $work).

echo "=== The Windows build's C++ runtime and the engine SDK's binary interface"
out=$(cd "$win/tests/wine/runtime-check" && timeout 120 "$wine" vantrel-runtime-check.exe 2>&1)
# The first program in a fresh prefix has been seen, rarely, to print nothing
# at all while Wine settles: such a run is repeated once.
[ -n "$out" ] || out=$(cd "$win/tests/wine/runtime-check" && timeout 120 "$wine" vantrel-runtime-check.exe 2>&1)
echo "$out" | grep -v '^PASS'
expect "constructors, destructors, exceptions and operator new behave as the standard says" "$out" "^runtime: [0-9]+ passed, 0 failed"
expect "the program's globals are destroyed after main" "$out" "^program global destroyed"
out=$(timeout 120 "$wine" "$win/tests/wine/vantrel-sdk-abi-check.exe" "$(winpath "$win/Vantrel.dll")" 2>&1)
echo "$out"
expect "the SDK's slots, records and enums hold with the Windows compiler's ABI" "$out" "^sdk abi: [0-9]+ passed, 0 failed"

echo "=== WASAPI: no ASIO driver registered"
endpoint=$(timeout 120 "$wine" "$win/tests/wine/vantrel-endpoint-id.exe" 2>&1)
id=$(grep -oE '0x[0-9A-F]{8}' <<<"$endpoint" | head -n 1)
echo "$endpoint"
out=$(host --list)
echo "$out"
expect "the endpoint is listed under its stable identifier" "$out" "^  ${id:-none} +active +default "
out=$(host --seconds 2 --frequency 440 --level 0.25)
echo "$out" | tail -n 6
expect "the tone plays through WASAPI" "$out" "^PASS: tone played"
expect "no starvation after start-up (WASAPI)" "$out" "after start-up 0\)"
if "$checkers/vantrel-wav-tone-check" "$work/out.wav" 440 0.25 1.5; then
  pass "the WAV holds the tone, continuous"
else
  fail "the WAV holds the tone, continuous"
fi

# The test ASIO driver: a COM in-process server that records every half-buffer
# it is handed. Registered, it turns the plug-in onto the ASIO path.
driver="$win/tests/wine/asio-test-driver/VantrelTestAsio.dll"
asio_key='HKLM\SOFTWARE\ASIO\Vantrel Test ASIO'
regset() { timeout 60 "$wine" reg add "$asio_key" /v "$1" /t "$2" /d "$3" /f >/dev/null 2>&1; }

# 32-bit FNV-1a over the 16 bytes of the driver's class identifier
# {6B1E2C3D-4A5F-4E70-8A9B-0C1D2E3F4A5B} as they lie in memory; 0 becomes 1.
asio_id() {
  local hash=$((0x811C9DC5)) byte
  for byte in 3D 2C 1E 6B 5F 4A 70 4E 8A 9B 0C 1D 2E 3F 4A 5B; do
    hash=$(( ((hash ^ 0x$byte) * 0x01000193) & 0xFFFFFFFF ))
  done
  [ "$hash" -eq 0 ] && hash=1
  printf '0x%08X' "$hash"
}

echo "=== ASIO: the test driver registered"
timeout 60 "$wine" regsvr32 /s "$(winpath "$driver")" >/dev/null 2>&1
regset Outputs REG_DWORD 2
regset BufferSize REG_DWORD 256
regset SampleRate REG_DWORD 48000
regset RecordFile REG_SZ "$(winpath "$work/record.bin")"
# As many real drivers do, stop() returns before the driver's thread has
# ended, and the thread calls back once more after it.
regset StopReturnsAtOnce REG_DWORD 1
out=$(host --list)
echo "$out"
expect "the driver is listed under the hash of its class identifier" "$out" "^  $(asio_id) +active +default +Vantrel Test ASIO"

for type in 16 17 18 19 20; do
  regset SampleType REG_DWORD "$type"
  rm -f "$work/record.bin"
  out=$(host --seconds 1.5 --record-sent "$(winpath "$work/sent.bin")")
  echo "$out" | tail -n 3
  expect "ASIO sample type $type: the default device opens the driver and plays" "$out" "^PASS: tone played"
  expect "ASIO sample type $type: no starvation after start-up" "$out" "after start-up 0\)"
  expect "ASIO sample type $type: no dropout reported" "$out" "^Dropouts the sink reported: 0, 0 frames"
  if "$checkers/vantrel-asio-record-check" "$work/sent.bin" "$work/record.bin" "$type" 2 256; then
    pass "ASIO sample type $type: the driver got exactly the converted signal"
  else
    fail "ASIO sample type $type: the driver got exactly the converted signal"
  fi
done

# Ten channels: two groups of four go through the four-channel converters,
# the last two through the single-channel ones.
echo "=== ASIO: ten channels of each sample type"
regset Outputs REG_DWORD 10
for type in 16 17 18 19 20; do
  regset SampleType REG_DWORD "$type"
  rm -f "$work/record.bin"
  out=$(host --seconds 1.5 --record-sent "$(winpath "$work/sent.bin")")
  expect "ten channels of type $type: no starvation after start-up" "$out" "after start-up 0\)"
  if "$checkers/vantrel-asio-record-check" "$work/sent.bin" "$work/record.bin" "$type" 10 256; then
    pass "ten channels of type $type: the driver got exactly the converted signal"
  else
    fail "ten channels of type $type: the driver got exactly the converted signal"
  fi
done
regset Outputs REG_DWORD 2

echo "=== ASIO: a second sink while the first owns the stream"
regset SampleType REG_DWORD 19
regset InitCount REG_DWORD 0
rm -f "$work/record.bin"
out=$(host --seconds 1.5 --second-sink --record-sent "$(winpath "$work/sent.bin")")
echo "$out" | tail -n 4
expect "the second sink is refused with AK_DeviceNotReady" "$out" "^Second sink Init: result 67"
expect "the first sink keeps playing" "$out" "^PASS: tone played"
inits=$(timeout 60 "$wine" reg query "$asio_key" /v InitCount 2>/dev/null | tr -d '\r' | awk '$1=="InitCount"{print $3}')
echo "driver objects brought up: ${inits:-none}"
if [ "$((inits))" -eq 1 ]; then
  pass "the second sink touched no driver (the driver's record shows one init)"
else
  fail "the second sink touched no driver (InitCount ${inits:-none})"
fi
if "$checkers/vantrel-asio-record-check" "$work/sent.bin" "$work/record.bin" 19 2 256; then
  pass "the first sink's stream is unbroken"
else
  fail "the first sink's stream is unbroken"
fi

# A driver that asks for a reset from its own thread, and one whose clock
# stops: the host's engine must be told through IsDataNeeded. A reset request
# at once; a still clock first counts as a pause (one starvation report, one
# dropout) and only once it has been still for two seconds as lost.
device_lost_case() { # name, registry value, least and most ms after the last wake-up, starvation reports
  echo "=== ASIO: $1"
  regset "$2" REG_DWORD 100
  out=$(host --seconds 10)
  regset "$2" REG_DWORD 0
  echo "$out" | grep -E "^(Starvation|Monitor|IsDataNeeded)" | head -n 5
  echo "$out" | tail -n 3
  expect "$1: the engine is told through IsDataNeeded" "$out" "^FAIL: IsDataNeeded returned 2"
  local ms
  ms=$(grep -oE '^IsDataNeeded failed [0-9]+ ms' <<<"$out" | grep -oE '[0-9]+' | head -n 1)
  if [ -n "$ms" ] && [ "$ms" -ge "$3" ] && [ "$ms" -le "$4" ]; then
    pass "$1: told ${ms} ms after the device's last wake-up (between $3 and $4)"
  else
    fail "$1: told ${ms:-never} ms after the device's last wake-up (between $3 and $4)"
  fi
  expect "$1: $5 starvation report(s) before" "$out" "starvation reports $5 \("
}
device_lost_case "a reset request from the driver's thread" ResetRequestAfterSwitches 0 2000 0
# The engine may see the last period end a little before the host's wake-up.
device_lost_case "a clock that stops" ClockStopsAfterSwitches 1950 3000 1

echo "=== ASIO: a sample type the plug-in does not serve"
regset SampleType REG_DWORD 0
out=$(host --seconds 1 --device "$(asio_id)")
status=$?
echo "$out" | tail -n 3
expect "Init refuses the chosen driver with AK_NotCompatible" "$out" "^Init: result 4\b"
if [ "$status" -ne 124 ] && grep -q "^FAIL: Init returned 4" <<<"$out"; then
  pass "nothing crashes or hangs"
else
  fail "nothing crashes or hangs (status $status)"
fi
out=$(host --seconds 1)
echo "$out" | tail -n 3
expect "the default device falls back to the WASAPI endpoint when the driver cannot open" "$out" "^PASS: tone played"

# What the driver wrote in its key (DriverConfig.h), and the engine thread's
# time in a lifecycle call as the host prints it, in whole milliseconds.
asio_value() { timeout 60 "$wine" reg query "$asio_key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1==n{print $3}'; }
engine_ms() { grep -oE "^Engine thread in .*" <<<"$1" | grep -oE "$2 [0-9]+" | grep -oE '[0-9]+$'; }
within() { # name, output, lifecycle call, bound in ms
  local ms
  ms=$(engine_ms "$2" "$3")
  if [ -n "$ms" ] && [ "$ms" -le "$4" ]; then
    pass "$1: $3 returns within $4 ms (${ms} ms)"
  else
    fail "$1: $3 returns within $4 ms (${ms:-no figure} ms)"
  fi
}
# Every call reached the driver on the thread that created it: an ASIO driver
# is an apartment-threaded COM object.
one_thread() { # name
  local calls
  calls=$(asio_value CallsFromOtherThreads)
  if [ -n "$calls" ] && [ "$((calls))" -eq 0 ]; then
    pass "$1: every call reached the driver on the thread that created it"
  else
    fail "$1: every call reached the driver on the thread that created it (CallsFromOtherThreads ${calls:-missing}, the last: $(asio_value LastCallFromOtherThread))"
  fi
}
# The process lived through the time it lingered and ended with the status
# its summary gave, with no crash report from Wine; the hung call came back
# meanwhile (it left its mark in the driver's key when its work was done).
ends_cleanly() { # name, output, exit status, expected status, the mark (value name)
  local mark
  mark=$(asio_value "$5")
  if [ "$3" -eq "$4" ] && grep -q "^Lingering" <<<"$2" && ! grep -qiE "unhandled (exception|page fault)|backtrace:" <<<"$2"; then
    pass "$1: nothing crashes while the process lingers past the driver's wake-up"
  else
    fail "$1: nothing crashes while the process lingers past the driver's wake-up (status $3)"
    echo "$2" | tail -n 15
  fi
  if [ -n "$mark" ] && [ "$((mark))" -ge 1 ]; then
    pass "$1: the hung call came back inside the process ($5 $((mark)))"
  else
    fail "$1: the hung call came back inside the process ($5 ${mark:-missing})"
  fi
}

# Dropouts at the driver. Every 200th period (about a second apart, so that
# each is an event of its own) the driver's host seems late: the clock runs
# on, that period's switch never comes and the next switch's sample position
# has jumped by a period. Each is one starvation report and one message to
# the engine's monitor of 256 frames; the driver logs the periods it skipped.
# The run ends between two skips, away from the fade at the stop.
echo "=== ASIO: periods the driver skips"
regset SampleType REG_DWORD 19
regset SkipEverySwitches REG_DWORD 200
out=$(host --seconds 3.6)
regset SkipEverySwitches REG_DWORD 0
echo "$out" | grep -E "^(Starvation|Monitor|Dropouts)"
echo "$out" | tail -n 2
skipped=$(asio_value SkippedPeriods)
reports=$(grep -oE "starvation reports [0-9]+" <<<"$out" | grep -oE "[0-9]+$")
messages=$(tr -d '\r' <<<"$out" | grep -cE "^Monitor message at [0-9.]+ ms: Vantrel: dropout at the device, 256 frames$")
echo "periods skipped: ${skipped:-none}; starvation reports: ${reports:-none}; dropout messages: $messages"
expect "skipped periods: the tone plays on" "$out" "^PASS: tone played"
if [ -n "$skipped" ] && [ "$((skipped))" -ge 2 ] && [ "${reports:-x}" = "$((skipped))" ]; then
  pass "skipped periods: one starvation report for each ($((skipped)))"
else
  fail "skipped periods: one starvation report for each (skipped ${skipped:-none}, reports ${reports:-none})"
fi
if [ -n "$skipped" ] && [ "$messages" -eq "$((skipped))" ]; then
  pass "skipped periods: one monitor message of 256 frames for each"
else
  fail "skipped periods: one monitor message of 256 frames for each (skipped ${skipped:-none}, messages $messages)"
fi
expect "skipped periods: the dropouts the sink reported add up" "$out" \
  "^Dropouts the sink reported: $((skipped)), $((skipped * 256)) frames"

# A clock that pauses for half a second and resumes, its position jumped by
# the pause: the stream plays on, and the pause is one dropout of about the
# frames it lasted (24000 at 48 kHz).
echo "=== ASIO: a clock that pauses for half a second"
regset ClockPausesAfterSwitches REG_DWORD 200
regset ClockPauseMs REG_DWORD 500
out=$(host --seconds 3)
regset ClockPausesAfterSwitches REG_DWORD 0
echo "$out" | grep -E "^(Starvation|Monitor|Dropouts)"
echo "$out" | tail -n 2
paused=$(asio_value PausedPeriods)
echo "periods the pause passed over: ${paused:-none}"
expect "a paused clock: the tone plays on, IsDataNeeded succeeding" "$out" "^PASS: tone played"
expect "a paused clock: one starvation report" "$out" "starvation reports 1 \("
frames=$(grep -oE "^Dropouts the sink reported: 1, [0-9]+ frames" <<<"$out" | grep -oE "[0-9]+ frames" | grep -oE "[0-9]+")
if [ -n "$frames" ] && [ "$frames" -ge 21600 ] && [ "$frames" -le 60000 ] && [ "$((paused))" -ge 90 ]; then
  pass "a paused clock: one dropout of about the pause ($frames frames)"
else
  fail "a paused clock: one dropout of about the pause (${frames:-no figure} frames, ${paused:-no} periods paused)"
fi

# The sink keeps the driver on a thread of its own, so the engine's thread may
# be in either COM apartment or in none, and stays as it was.
echo "=== ASIO: the engine's thread in each COM apartment"
regset SampleType REG_DWORD 19
for com in none sta mta; do
  for device in chosen default; do
    name="engine thread COM $com, $device device"
    args=()
    [ "$device" = chosen ] && args=(--device "$(asio_id)")
    regset CallsFromOtherThreads REG_DWORD 0
    rm -f "$work/record.bin"
    out=$(host --seconds 1 --engine-com "$com" "${args[@]}" --record-sent "$(winpath "$work/sent.bin")")
    echo "$out" | tail -n 4
    expect "$name: the tone plays" "$out" "^PASS: tone played"
    if "$checkers/vantrel-asio-record-check" "$work/sent.bin" "$work/record.bin" 19 2 256; then
      pass "$name: the driver got exactly the converted signal"
    else
      fail "$name: the driver got exactly the converted signal"
    fi
    expect "$name: the engine's thread keeps its apartment" "$out" \
      "^Engine thread COM: $com before Init, $com after Init, $com after Term"
    one_thread "$name"
  done
done

# A driver whose init() does not return for 10 s: the sink gives up on it
# after its bound (2 s), leaves it on its thread and tells the engine. Each
# host stays until the driver has woken, so that whatever runs then runs
# inside the process.
echo "=== ASIO: a driver whose init() hangs for 10 s"
regset HangCall REG_SZ init
regset HangMs REG_DWORD 10000
regset CallsFromOtherThreads REG_DWORD 0
regset InitCount REG_DWORD 0
rm -f "$work/out.wav"
out=$(host --seconds 2 --frequency 330 --linger-seconds 9)
status=$?
echo "$out" | tail -n 6
name="init() hangs, the default device"
within "$name" "$out" Init 3000
expect "$name: the tone plays through the WASAPI endpoint" "$out" "^PASS: tone played"
if "$checkers/vantrel-wav-tone-check" "$work/out.wav" 330 0.25 1.5; then
  pass "$name: the WAV holds the tone, continuous"
else
  fail "$name: the WAV holds the tone, continuous"
fi
ends_cleanly "$name" "$out" "$status" 0 InitCount
one_thread "$name"
regset InitCount REG_DWORD 0
out=$(host --seconds 1 --device "$(asio_id)" --linger-seconds 10)
status=$?
echo "$out" | tail -n 5
name="init() hangs, the driver chosen"
expect "$name: Init reports AK_DeviceNotReady" "$out" "^Init: result 67\b"
within "$name" "$out" Init 3000
ends_cleanly "$name" "$out" "$status" 1 InitCount
one_thread "$name"

# A driver whose stop() does not return for 10 s, its clock still running:
# Term fades the stream out, gives up on the stop after its bound (1 s) and
# returns.
echo "=== ASIO: a driver whose stop() hangs for 10 s"
regset HangCall REG_SZ stop
regset CallsFromOtherThreads REG_DWORD 0
regset SwitchCount REG_DWORD 0
out=$(host --seconds 1 --linger-seconds 11)
status=$?
echo "$out" | tail -n 6
name="stop() hangs"
expect "$name: the tone plays" "$out" "^PASS: tone played"
within "$name" "$out" Term 2000
ends_cleanly "$name" "$out" "$status" 0 SwitchCount
one_thread "$name"
timeout 60 "$wine" reg delete "$asio_key" /v HangCall /f >/dev/null 2>&1
timeout 60 "$wine" reg delete "$asio_key" /v HangMs /f >/dev/null 2>&1

timeout 60 "$wine" regsvr32 /s /u "$(winpath "$driver")" >/dev/null 2>&1
