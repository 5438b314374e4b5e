#!/usr/bin/env bash
# The console reader sleeps until input or a stop comes: while nothing is typed, its thread
# ("console") wakes not once in a second and a half.
#   idle_console.sh HOST
# The look starts at the host's first prompt (the reader runs by then, however slowly the client
# came up), and standard input stays open until the look is over.
set -u
host=$1
base=${QX_TEST_TMP:-${TMPDIR:-/tmp}}
mkdir -p "$base"
work=$(mktemp -d "$base/idle.XXXXXX")
root=$work/root
mkdir -p "$root/data" "$root/Users/Public/Documents/DedUdiderivo"
printf '[config]\r\ndata_path_v2=%s\\\r\n' "$(printf '%s' "$root/data" | tr / '\\')" \
  >"$root/Users/Public/Documents/DedUdiderivo/DataConfig.ini"
mkfifo "$work/in" "$work/pipe"
"$host" --root "$root" --console <"$work/in" >"$work/pipe" 2>"$work/err" &
pid=$!
exec 3>"$work/in" 4<"$work/pipe"
fail=0
# Up to the prompt; whatever follows is copied on, so the host never waits on a full pipe.
seen=
prompted=0
while IFS= read -r -d '>' -t 50 -u 4 chunk; do
  seen+="$chunk>"
  case $seen in *"qx>") prompted=1; break ;; esac
done
printf '%s' "$seen" >"$work/out"
cat <&4 3>&- >>"$work/out" &
copier=$!
switches() {
  for t in /proc/"$pid"/task/*; do
    if [ "$(cat "$t/comm" 2>/dev/null)" = console ]; then
      awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status"
      return
    fi
  done
  echo none
}
if [ $prompted = 0 ]; then
  echo "no prompt from the host" >&2
  fail=1
else
  before=$(switches)
  sleep 1.5
  after=$(switches)
  if [ "$before" = none ] || [ "$after" = none ]; then
    echo "no thread named console in the host" >&2
    fail=1
  elif [ $(( after - before )) -gt 0 ]; then
    echo "the console thread woke $(( after - before )) times in 1.5 s with nothing typed" >&2
    fail=1
  fi
fi
# End of input: the host then asks the client to exit.
exec 3>&-
wait "$pid"
code=$?
wait "$copier"
exec 4<&-
[ "$code" = 0 ] || { echo "exit status $code, expected 0" >&2; fail=1; }
echo "--- standard output"; cat "$work/out"
echo "--- standard error"; cat "$work/err"
if [ $fail = 0 ]; then rm -rf "$work"; echo passed; else echo "failed (kept $work)"; fi
exit $fail
