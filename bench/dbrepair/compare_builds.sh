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
# The close's date and time: 6 bytes of the header record, which lies in
# the record store's block file.
stampBytes=6
blockFile=Qorfil1.Dat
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
  for f in "$work/old/SAMPLE.QZ"/*; do
    base=$(basename "$f")
    other="$work/new/SAMPLE.QZ/$base"
    if [ ! -f "$other" ]; then
      echo "$name: $base is missing after the second program"; status=1; continue
    fi
    # cmp -l lists every differing byte by its 1-based offset.
    diffs=$(cmp -l "$f" "$other" 2>/dev/null | awk '{print $1}' || true)
    sizes="$(stat -c %s "$f") $(stat -c %s "$other")"
    if [ "${sizes% *}" != "${sizes#* }" ]; then
      echo "$name: $base differs in length ($sizes)"; status=1; continue
    fi
    [ -z "$diffs" ] && continue
    first=$(echo "$diffs" | head -1) last=$(echo "$diffs" | tail -1)
    if [ "$base" != "$blockFile" ] || [ $((last - first)) -ge $stampBytes ]; then
      echo "$name: $base differs at bytes $first to $last"; status=1
    fi
  done
  for f in "$work/new/SAMPLE.QZ"/*; do
    [ -f "$work/old/SAMPLE.QZ/$(basename "$f")" ] || { echo "$name: $(basename "$f") is new"; status=1; }
  done
  if ! "$new" check "$work/new/SAMPLE.QZ" >/dev/null; then
    echo "$name: qzdb check finds faults"; status=1
  fi
  echo "$name: compared"
done
exit $status
