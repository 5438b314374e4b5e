#!/usr/bin/env bash
# Runs the host as a user would, on a fresh machine root, and checks its exit status and output.
#   run_host.sh HOST [--no-data-path] [--without-library] [--damage LAYOUT] [--secure-input] [--stdin FILE]
#               [--stdin-cmd COMMAND] [--script-template FILE] [--expect-exit N] [--max-seconds N]
#               [--expect-out TEXT]... [--expect-err TEXT]... [--expect-log TEXT]...
#               [--never TEXT]... [--mkdir REL]... [--expect-dir REL]... [--road DEMO-DIR]
#               -- HOST-ARGUMENTS...
# --road runs every demo script of DEMO-DIR on the one root instead (scripts/demo-road).
# By default the machine root already has a data folder chosen and the client has started once
# on it, its first-run introduction passed (as after a first start), so the client goes straight
# to its login page.
#   --new-user            no first start: the introduction comes up (a chosen data folder still)
#   --damage LAYOUT       the host runs from a copy of its folder whose layout file LAYOUT (under
#                         uiresources/) is cut short
#   --secure-input        the host runs from a copy of its folder whose version folder also holds
#                         the secure-input library's stand-in (testmodules/private_module.so as
#                         Private.so)
#   --stdin-cmd COMMAND   standard input is what the bash COMMAND prints ($ROOT: the machine root)
#   --script-template F   F with @ROOT@ replaced by the machine root is given as --script
#   --never TEXT          neither output may contain TEXT
#   --never-after MARK TEXT
#                         standard output from its first line holding MARK on may not contain TEXT
#                         (nor may it lack MARK)
#   --expect-log TEXT     a log file of the run holds TEXT
#   --expect-trace "KIND NAME PHASE [off-main]"
#                         the performance-trace record file holds such a record (off-main: made on a
#                         thread other than the trace module's main thread)
#   --mkdir REL           a folder below the machine root made before the run
#   --expect-dir REL      a folder below the machine root that must still be there afterwards
#   --end-on-err TEXT     the host is ended (SIGTERM, so its status is 143) once its standard error
#                         shows TEXT: for a run that is meant to wait for ever
# A host argument "@EMPTY@" is given as an empty argument (CTest cannot pass one).
# Every run also checks that no process of the run is left behind (a restarted client included).
set -u
host=$1
first_host=$1
shift
data_path=1 new_user=0 without_library=0 secure_input=0 damage="" stdin=/dev/null stdin_cmd="" template="" expect_exit=0 max_seconds="" road="" end_on_err=""
outs=() errs=() logs=() traces=() nevers=() mkdirs=() dirs=() after_marks=() after_nevers=()
while [ $# -gt 0 ]; do
  case $1 in
    --no-data-path) data_path=0 ;;
    --new-user) new_user=1 ;;
    --without-library) without_library=1 ;;
    --damage) damage=$2; shift ;;
    --secure-input) secure_input=1 ;;
    --stdin) stdin=$2; shift ;;
    --stdin-cmd) stdin_cmd=$2; shift ;;
    --script-template) template=$2; shift ;;
    --expect-exit) expect_exit=$2; shift ;;
    --max-seconds) max_seconds=$2; shift ;;
    --road) road=$2; shift ;;
    --expect-out) outs+=("$2"); shift ;;
    --expect-err) errs+=("$2"); shift ;;
    --expect-log) logs+=("$2"); shift ;;
    --expect-trace) traces+=("$2"); shift ;;
    --never) nevers+=("$2"); shift ;;
    --never-after) after_marks+=("$2"); after_nevers+=("$3"); shift 2 ;;
    --mkdir) mkdirs+=("$2"); shift ;;
    --expect-dir) dirs+=("$2"); shift ;;
    --end-on-err) end_on_err=$2; shift ;;
    --) shift; break ;;
    *) echo "run_host.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

base=${QX_TEST_TMP:-${TMPDIR:-/tmp}}
mkdir -p "$base"
work=$(mktemp -d "$base/host.XXXXXX")
root=$work/root
mkdir -p "$root"
if [ $data_path = 1 ]; then
  mkdir -p "$root/data" "$root/Users/Public/Documents/DedUdiderivo"
  printf '[config]\r\ndata_path_v2=%s\\\r\n' "$(printf '%s' "$root/data" | tr / '\\')" \
    >"$root/Users/Public/Documents/DedUdiderivo/DataConfig.ini"
fi
for d in "${mkdirs[@]+"${mkdirs[@]}"}"; do
  mkdir -p "$root/$d"
done
if [ $without_library = 1 ]; then
  # The host and the platform library alone, without the application layer beside them.
  mkdir -p "$work/bin"
  cp "$host" "$(dirname "$host")/libqxplatform.so" "$work/bin/"
  host=$work/bin/$(basename "$host")
fi
if [ -n "$damage" ]; then
  # The installation as it is, but for one layout file: the host and the layouts are copies (the
  # host finds its installation beside its own real path), everything else is linked.
  mkdir -p "$work/bin"
  for f in "$(dirname "$host")"/*; do
    n=$(basename "$f")
    case $n in
      "$(basename "$host")"|uiresources) cp -r "$f" "$work/bin/" ;;
      *) [ -x "$f" ] && [ -f "$f" ] && [ "${n%.so}" = "$n" ] || ln -s "$f" "$work/bin/$n" ;;
    esac
  done
  layout=$work/bin/uiresources/$damage
  [ -f "$layout" ] || { echo "run_host.sh: no layout $damage" >&2; exit 2; }
  head -c "$(( $(wc -c <"$layout") / 2 ))" "$layout" >"$layout.cut" && mv "$layout.cut" "$layout"
  host=$work/bin/$(basename "$host")
fi
if [ $secure_input = 1 ]; then
  [ -z "$damage" ] || { echo "run_host.sh: --secure-input and --damage exclude each other" >&2; exit 2; }
  # The installation as it is, with the library beside the version's modules: the host and the
  # version folder are copies, everything else is linked.
  src=$(dirname "$host")
  version=$(sed -n 's/^Version=//p' "$src/DedUdiderivo.ini" | tr -d '\r' | head -n 1)
  [ -n "$version" ] && [ -d "$src/$version" ] || { echo "run_host.sh: no version folder" >&2; exit 2; }
  mkdir -p "$work/bin"
  for f in "$src"/*; do
    n=$(basename "$f")
    case $n in
      "$(basename "$host")"|"$version") cp -r "$f" "$work/bin/" ;;
      *) [ -x "$f" ] && [ -f "$f" ] && [ "${n%.so}" = "$n" ] || ln -s "$f" "$work/bin/$n" ;;
    esac
  done
  cp "$src/testmodules/private_module.so" "$work/bin/$version/Private.so"
  host=$work/bin/$(basename "$host")
fi
args=()
for a in "$@"; do
  [ "$a" = @EMPTY@ ] && a=
  args+=("$a")
done
if [ -n "$template" ]; then
  sed "s|@ROOT@|$root|g" "$template" >"$work/script"
  args=(--script "$work/script" "${args[@]+"${args[@]}"}")
fi
if [ -n "$stdin_cmd" ]; then
  ROOT=$root bash -c "$stdin_cmd" >"$work/stdin"
  stdin=$work/stdin
fi

if [ $data_path = 1 ] && [ $new_user = 0 ] && [ -z "$road" ]; then
  timeout 100 "$first_host" --root "$root" --script "$(dirname "$0")/first-start.script" </dev/null >"$work/first.out" 2>&1 ||
    { echo "run_host.sh: the first start failed:" >&2; cat "$work/first.out" >&2; exit 2; }
fi
start=$(date +%s%N)
if [ -n "$road" ]; then
  timeout 900 bash "$(dirname "$0")/../../scripts/demo-road" "$host" "$road" "$root" <"$stdin" >"$work/out" 2>"$work/err"
elif [ -n "$end_on_err" ]; then
  # Standard error is read as it comes; the host is ended at the awaited line.
  mkfifo "$work/err.pipe"
  timeout 100 "$host" --root "$root" "${args[@]+"${args[@]}"}" <"$stdin" >"$work/out" 2>"$work/err.pipe" &
  pid=$!
  : >"$work/err"
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$work/err"
    case $line in *"$end_on_err"*) kill "$pid" 2>/dev/null ;; esac
  done <"$work/err.pipe"
  wait "$pid"
else
  timeout 100 "$host" --root "$root" "${args[@]+"${args[@]}"}" <"$stdin" >"$work/out" 2>"$work/err"
fi
code=$?
ms=$(( ($(date +%s%N) - start) / 1000000 ))
fail=0
if [ "$code" != "$expect_exit" ]; then
  echo "exit status $code, expected $expect_exit" >&2
  fail=1
fi
if [ -n "$max_seconds" ] && [ "$ms" -gt $(( max_seconds * 1000 )) ]; then
  echo "the run took $ms ms, more than $max_seconds s" >&2
  fail=1
fi
for t in "${outs[@]+"${outs[@]}"}"; do
  grep -qF -- "$t" "$work/out" || { echo "standard output lacks: $t" >&2; fail=1; }
done
for d in "${dirs[@]+"${dirs[@]}"}"; do
  [ -d "$root/$d" ] || { echo "the machine root lacks the folder: $d" >&2; fail=1; }
done
for t in "${errs[@]+"${errs[@]}"}"; do
  grep -qF -- "$t" "$work/err" || { echo "standard error lacks: $t" >&2; fail=1; }
done
for t in "${logs[@]+"${logs[@]}"}"; do
  cat "$root"/data/System/*.log 2>/dev/null | grep -qF -- "$t" || { echo "the log lacks: $t" >&2; fail=1; }
done
for t in "${traces[@]+"${traces[@]}"}"; do
  read -r kind name phase where <<<"$t"
  # Fields: time, thread, user, kind, name, phase, elapsed, words, values ("THREAD(MAIN)|...").
  awk -F'\t' -v k="$kind" -v n="$name" -v p="$phase" -v w="${where:-}" '
    $4 == k && $5 == n && $6 == p && (w != "off-main" || $9 ~ /^[0-9]+\(0\)/) { found = 1 }
    END { exit !found }' "$root/PerfTrace/perftrace.log" 2>/dev/null ||
    { echo "the performance trace lacks: $t" >&2; fail=1; }
done
for i in "${!after_marks[@]}"; do
  mark=${after_marks[i]} t=${after_nevers[i]}
  if ! grep -qF -- "$mark" "$work/out"; then
    echo "standard output lacks: $mark" >&2; fail=1
  elif awk -v m="$mark" 'index($0, m) { f = 1 } f' "$work/out" | grep -qF -- "$t"; then
    echo "after \"$mark\" the output shows: $t" >&2; fail=1
  fi
done
for t in "${nevers[@]+"${nevers[@]}"}"; do
  if grep -qF -- "$t" "$work/out" "$work/err"; then echo "the output shows: $t" >&2; fail=1; fi
done
# A process of this run (its environment names this machine root) must not outlive the host.
left=$(grep -lsF -- "QX_ROOT=$root" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3)
if [ -n "$left" ]; then
  echo "processes left running: $left" >&2
  for p in $left; do kill "$p" 2>/dev/null; done
  fail=1
fi
echo "--- standard output"; head -c 20000 "$work/out"
echo "--- standard error"; head -c 20000 "$work/err"
if [ $fail = 0 ]; then
  rm -rf "$work"
  echo "passed"
else
  echo "failed (kept $work)"
fi
exit $fail
