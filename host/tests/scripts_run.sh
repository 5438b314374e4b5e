#!/usr/bin/env bash
# scripts/run keeps only the machine roots it was given: its own temporary root is gone when it
# ends, however the run ended. It runs as a copy in a tree whose build, host and demo road are
# stand-ins that record what they were given.
#   scripts_run.sh SCRIPTS-RUN
set -u
base=${QX_TEST_TMP:-${TMPDIR:-/tmp}}
mkdir -p "$base"
work=$(mktemp -d "$base/scripts-run.XXXXXX")
tree=$work/tree
mkdir -p "$tree/scripts" "$tree/build/normal/bin/demo" "$work/path"
cp "$1" "$tree/scripts/run"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/install-deps"
printf '#!/bin/sh\nexit 0\n' >"$work/path/cmake"
# The stand-ins write what they got to $RECORD and exit with $STATUS; a root must exist then.
cat >"$tree/scripts/demo-road" <<'STUB'
#!/bin/sh
[ -d "$3" ] || { echo "no root $3" >&2; exit 9; }
printf 'road %s\n' "$3" >"$RECORD"
exit "${STATUS:-0}"
STUB
cat >"$tree/build/normal/bin/dedudiderivo" <<'STUB'
#!/bin/sh
printf 'host %s\n' "$*" >"$RECORD"
exit "${STATUS:-0}"
STUB
chmod +x "$tree/scripts/"* "$work/path/cmake" "$tree/build/normal/bin/dedudiderivo"
given=$work/given
mkdir -p "$given"

fail=0
# what | environment | arguments | expected record (TMP: the run's temporary root) | status | root kept
while IFS='|' read -r what env args expected status kept; do
  [ -z "$what" ] && continue
  export RECORD=$work/record
  rm -f "$RECORD"
  # shellcheck disable=SC2086
  env $env PATH="$work/path:$PATH" TMPDIR="$work" STATUS="$status" bash "$tree/scripts/run" $args >"$work/out" 2>&1
  code=$?
  got=$(cat "$RECORD" 2>/dev/null)
  root=$(sed -n 's/^machine root: \([^ ]*\).*/\1/p' "$work/out")
  want=${expected//TMP/$root}
  want=${want//GIVEN/$given}
  if [ "$code" != "$status" ]; then echo "$what: status $code, expected $status" >&2; fail=1; fi
  if [ "$got" != "$want" ]; then echo "$what: '$got', expected '$want'" >&2; fail=1; fi
  if [ "$kept" = yes ]; then
    [ -d "$given" ] || { echo "$what: the given root is gone" >&2; fail=1; }
    [ -z "$root" ] || { echo "$what: a temporary root was made besides the given one" >&2; fail=1; }
  else
    [ -n "$root" ] || { echo "$what: no temporary root was named" >&2; fail=1; }
    [ -n "$root" ] && [ -e "$root" ] && { echo "$what: the temporary root $root is left" >&2; fail=1; }
  fi
  [ $fail = 0 ] || { cat "$work/out" >&2; break; }
done <<ROWS
the demo road on a fresh root|-u QX_ROOT||road TMP|0|no
the demo road on a fresh root that fails|-u QX_ROOT||road TMP|3|no
the demo road on a given root|-u QX_ROOT|--root $given|road GIVEN|0|yes
the host on a fresh root|-u QX_ROOT|--console|host --root TMP --console|0|no
the host on a fresh root that fails|-u QX_ROOT|--console|host --root TMP --console|3|no
the host on a given root|-u QX_ROOT|--root $given --console|host --root GIVEN --console|0|yes
the host on the root of QX_ROOT|QX_ROOT=$given|--console|host --root GIVEN --console|0|yes
ROWS
if [ $fail = 0 ]; then
  rm -rf "$work"
  echo passed
else
  echo "failed (kept $work)"
fi
exit $fail
