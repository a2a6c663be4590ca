#!/bin/bash
# Shows that two builds of qzdb leave the same bytes after `qzdb repair`:
# the lightly and heavily damaged samples of 10^5 and 10^6 references are
# each written once, repaired by both programs on fresh copies, and the
# files compared byte by byte. The database header records the date and
# time of the close, so the block file may differ in those bytes alone (a
# run of at most 6 bytes); every other difference fails. Ends `qzdb check`
# on each result of the second program.
#
#   compare_builds.sh OLD_QZDB NEW_QZDB WORK_FOLDER
set -euo pipefail
old=$1 new=$2 work=$3
. "$(dirname "$0")/../support/samedatabase.sh"
mkdir -p "$work"
status=0
for sample in "100000 --damage L5" "100000 --heavy-damage H5" "1000000 --damage L6" "1000000 --heavy-damage H6"; do
  read -r refs damage name <<<"$sample"
  tmpl="$work/$name"
  if [ ! -d "$tmpl/SAMPLE.QZ" ]; then
    mkdir -p "$tmpl"
    "$old" make "$tmpl/SAMPLE.QZ" --refs "$refs" --seed 7 "$damage" >/dev/null
  fi
  for which in old new; do
    rm -rf "$work/$which" && mkdir -p "$work/$which" && cp -r "$tmpl/SAMPLE.QZ" "$work/$which/"
    prog=$old; [ "$which" = new ] && prog=$new
    "$prog" repair "$work/$which/SAMPLE.QZ" >/dev/null
  done
  if ! same_database "$work/old/SAMPLE.QZ" "$work/new/SAMPLE.QZ"; then
    echo "$name: DIFFERENT"; status=1
  fi
  if ! "$new" check "$work/new/SAMPLE.QZ" >/dev/null; then
    echo "$name: qzdb check finds faults"; status=1
  fi
  echo "$name: compared"
done
exit $status
