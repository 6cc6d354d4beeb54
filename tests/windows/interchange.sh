#!/usr/bin/env bash
# Files are interchangeable between the Linux and the Windows programs: a
# pair made by ptf-sample on one system and repaired by mcb-repair on each
# gives byte-identical files, both ways round, and ptf-check of each system
# finds the other's result consistent. The Windows programs run under Wine
# (WINEPREFIX and friends as the caller set them).
#
# Usage: tests/windows/interchange.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

passed=0
failed=0
check() {  # check NAME COMMAND...
  if "${@:2}" >/dev/null 2>&1; then
    passed=$((passed + 1))
  else
    echo "FAILED: $1"
    failed=$((failed + 1))
  fi
}

for maker in linux windows; do
  if [ "$maker" = linux ]; then
    "$linux/tools/ptf-sample" --rows 300 --force new.ptf old.ptf >/dev/null
  else
    wine "$windows/tools/ptf-sample.exe" --rows 300 --force new.ptf old.ptf \
      >/dev/null
  fi
  cp new.ptf "$maker-made.ptf"
  cp new.ptf by-linux.ptf
  cp new.ptf by-windows.ptf
  "$linux/repair/mcb-repair" by-linux.ptf old.ptf </dev/null >/dev/null 2>&1
  wine "$windows/repair/mcb-repair.exe" by-windows.ptf old.ptf </dev/null \
    >/dev/null 2>&1
  check "pair made on $maker, repaired on each: same bytes" \
    cmp -s by-linux.ptf by-windows.ptf
  check "Linux ptf-check of the Windows repair ($maker pair)" \
    "$linux/tools/ptf-check" by-windows.ptf
  check "Windows ptf-check of the Linux repair ($maker pair)" \
    wine "$windows/tools/ptf-check.exe" by-linux.ptf
done
check "ptf-sample gives the same pair on both systems" \
  cmp -s linux-made.ptf windows-made.ptf

echo "interchange: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
