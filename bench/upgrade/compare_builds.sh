#!/bin/bash
# compare_builds.sh OLD_BIN NEW_BIN [WORK]
#
# Converts the same version-4 databases with the upgrade_once of two builds
# (OLD_BIN and NEW_BIN are their bin folders, each with upgrade_once and the
# tables beside it) and compares the converted files byte for byte. The only
# bytes allowed to differ are the header's close date and time: at most six
# in one run of six bytes of Qorfil1.Dat. The databases are written by the
# qzdb of NEW_BIN: 10^5 references as the benchmark's template, and smaller
# ones with damaged reference sets (--damage, --heavy-damage). Each result is
# also checked with qzdb check. Status 0 when every case agrees.
set -u
old=$(realpath "$1")
new=$(realpath "$2")
work=${3:-$(mktemp -d)}
mkdir -p "$work"
qzdb="$new/qzdb"
failed=0

. "$(dirname "$0")/../support/samedatabase.sh"

run_case() {  # label make-options...
  local label=$1; shift
  local dir="$work/$label"
  rm -rf "$dir" && mkdir -p "$dir/v4" "$dir/old" "$dir/new"
  "$qzdb" make "$dir/v4/GEN.QZ" "$@" --version 4 > /dev/null || { echo "$label: qzdb make failed"; return 1; }
  cp -r "$dir/v4/GEN.QZ" "$dir/old/" && cp -r "$dir/v4/GEN.QZ" "$dir/new/"
  (cd "$dir/old" && "$old/upgrade_once" GEN) || { echo "$label: the old build's upgrade failed"; return 1; }
  (cd "$dir/new" && "$new/upgrade_once" GEN) || { echo "$label: the new build's upgrade failed"; return 1; }
  if ! same_database "$dir/old/GEN.QZ" "$dir/new/GEN.QZ"; then echo "$label: DIFFERENT"; return 1; fi
  if ! "$qzdb" check "$dir/new/GEN.QZ" > "$dir/check.txt" 2>&1; then
    case "$*" in
      *damage*) ;;  # the damaged sets are the correction's to mend
      *) echo "$label: qzdb check finds faults"; cat "$dir/check.txt"; return 1 ;;
    esac
  fi
  echo "$label: same bytes"
}

run_case template-100000 --refs 100000 --seed 7 || failed=1
for s in 3 11; do run_case clean-20000-$s --refs 20000 --seed $s || failed=1; done
for s in 1 2 5; do run_case damage-20000-$s --refs 20000 --seed $s --damage || failed=1; done
for s in 1 4; do run_case heavy-20000-$s --refs 20000 --seed $s --heavy-damage || failed=1; done
[ $failed = 0 ] && echo "every case: same bytes"
exit $failed
