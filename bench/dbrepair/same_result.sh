#!/bin/bash
# Shows that two builds of qzdb correct databases to the same bytes.
#
#   same_result.sh OLD_QZDB NEW_QZDB TEMPLATE_DIR...
#
# Each template (a directory holding a database, as `qzdb make` writes it) is
# copied twice; `OLD repair` corrects one copy and `NEW repair` the other.
# The four files must then agree byte for byte, except for the six bytes of
# the header's LastDate and LastTime (the moment of the close), and
# `NEW check` must find the result sound. Exit status 0 when every template
# agrees.
set -u
if [ $# -lt 3 ]; then
  echo "usage: $0 OLD_QZDB NEW_QZDB TEMPLATE_DIR..." >&2
  exit 2
fi
old=$1
new=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for template in "$@"; do
  name=$(basename "$template")
  a=$work/a/$name
  b=$work/b/$name
  rm -rf "$work/a" "$work/b"
  mkdir -p "$work/a" "$work/b"
  cp -r "$template" "$a" && cp -r "$template" "$b" || exit 2
  "$old" repair "$a" >/dev/null || { echo "$template: $old repair failed" >&2; status=1; continue; }
  "$new" repair "$b" >/dev/null || { echo "$template: $new repair failed" >&2; status=1; continue; }
  same=yes
  for f in $(cd "$a" && ls); do
    if [ "$(stat -c %s "$a/$f")" != "$(stat -c %s "$b/$f")" ]; then
      echo "$template: $f differs in length" >&2
      same=no
      continue
    fi
    # The differing bytes (1-based offsets): none, or only the stamp's six in a row.
    offsets=$(cmp -l "$a/$f" "$b/$f" | awk '{print $1}')
    [ -z "$offsets" ] && continue
    first=$(echo "$offsets" | head -1)
    last=$(echo "$offsets" | tail -1)
    if [ "$f" != Qorfil1.Dat ] || [ $((last - first)) -ge 6 ]; then
      echo "$template: $f differs at $(echo "$offsets" | wc -l) bytes from offset $first" >&2
      same=no
    fi
  done
  if ! "$new" check "$b" >/dev/null; then
    echo "$template: not sound after the correction" >&2
    same=no
  fi
  if [ $same = yes ]; then echo "$template: same bytes"; else status=1; fi
done
exit $status
