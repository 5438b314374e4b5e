#!/usr/bin/env bash
# The console reader sleeps until input or a stop comes: while nothing is typed, its thread
# ("console") wakes not once in a second and a half.
#   idle_console.sh HOST
set -u
host=$1
base=${QX_TEST_TMP:-${TMPDIR:-/tmp}}
mkdir -p "$base"
work=$(mktemp -d "$base/idle.XXXXXX")
root=$work/root
mkdir -p "$root/data" "$root/Users/Public/Documents/DedUdiderivo"
printf '[config]\r\ndata_path_v2=%s\\\r\n' "$(printf '%s' "$root/data" | tr / '\\')" \
  >"$root/Users/Public/Documents/DedUdiderivo/DataConfig.ini"
# Standard input stays open and silent for 4 s, then ends (the host then asks the client to exit).
sleep 4 | "$host" --root "$root" --console >"$work/out" 2>"$work/err" &
pid=$!
switches() {
  for t in /proc/"$pid"/task/*; do
    if [ "$(cat "$t/comm" 2>/dev/null)" = console ]; then
      awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status"
      return
    fi
  done
  echo none
}
sleep 1.5
before=$(switches)
sleep 1.5
after=$(switches)
wait "$pid"
code=$?
fail=0
if [ "$before" = none ] || [ "$after" = none ]; then
  echo "no thread named console in the host" >&2
  fail=1
elif [ $(( after - before )) -gt 0 ]; then
  echo "the console thread woke $(( after - before )) times in 1.5 s with nothing typed" >&2
  fail=1
fi
[ "$code" = 0 ] || { echo "exit status $code, expected 0" >&2; fail=1; }
echo "--- standard output"; cat "$work/out"
echo "--- standard error"; cat "$work/err"
if [ $fail = 0 ]; then rm -rf "$work"; echo passed; else echo "failed (kept $work)"; fi
exit $fail
