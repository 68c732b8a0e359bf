# The end-to-end cases, sourced by e2e.sh (which defines host, expect, pass,
# fail, winpath, $win, $checkers and $work).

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
