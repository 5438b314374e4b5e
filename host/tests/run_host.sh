#!/usr/bin/env bash
# Runs the host as a user would, on a fresh machine root, and checks its exit status and output.
#   run_host.sh HOST [--no-data-path] [--without-library] [--stdin FILE] [--expect-exit N]
#               [--road DEMO-DIR] [--expect-out TEXT]... [--expect-err TEXT]... -- HOST-ARGUMENTS...
# --road runs every demo script of DEMO-DIR on the one root instead (scripts/demo-road).
# By default the machine root already has a data folder chosen (as after a first start), so the
# client goes straight to its login window.
set -u
host=$1
shift
data_path=1 without_library=0 stdin=/dev/null expect_exit=0 road=""
outs=() errs=()
while [ $# -gt 0 ]; do
  case $1 in
    --no-data-path) data_path=0 ;;
    --without-library) without_library=1 ;;
    --stdin) stdin=$2; shift ;;
    --expect-exit) expect_exit=$2; shift ;;
    --road) road=$2; shift ;;
    --expect-out) outs+=("$2"); shift ;;
    --expect-err) errs+=("$2"); shift ;;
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
if [ $without_library = 1 ]; then
  # The host and the platform library alone, without the application layer beside them.
  mkdir -p "$work/bin"
  cp "$host" "$(dirname "$host")/libqxplatform.so" "$work/bin/"
  host=$work/bin/$(basename "$host")
fi

if [ -n "$road" ]; then
  timeout 900 bash "$(dirname "$0")/../../scripts/demo-road" "$host" "$road" "$root" <"$stdin" >"$work/out" 2>"$work/err"
else
  timeout 100 "$host" --root "$root" "$@" <"$stdin" >"$work/out" 2>"$work/err"
fi
code=$?
fail=0
if [ "$code" != "$expect_exit" ]; then
  echo "exit status $code, expected $expect_exit" >&2
  fail=1
fi
for t in "${outs[@]+"${outs[@]}"}"; do
  grep -qF -- "$t" "$work/out" || { echo "standard output lacks: $t" >&2; fail=1; }
done
for t in "${errs[@]+"${errs[@]}"}"; do
  grep -qF -- "$t" "$work/err" || { echo "standard error lacks: $t" >&2; fail=1; }
done
echo "--- standard output"; cat "$work/out"
echo "--- standard error"; cat "$work/err"
if [ $fail = 0 ]; then
  rm -rf "$work"
  echo "passed"
else
  echo "failed (kept $work)"
fi
exit $fail
