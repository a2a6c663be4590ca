# Sourced by the scripts that compare what two builds make of one database.
#
# same_database DIR_A DIR_B: status 0 when the two database folders hold
# the same files with the same bytes, save the close's date and time (the
# header record in the record store's block file Qorfil1.Dat: one run of
# at most 6 differing bytes there); else a line on what differs, status 1.
same_database() {
  local a=$1 b=$2 f name diffs lo hi
  if [ "$(cd "$a" && ls)" != "$(cd "$b" && ls)" ]; then
    echo "  the folders hold different files"; return 1
  fi
  for f in "$a"/*; do
    name=$(basename "$f")
    if [ "$(stat -c %s "$f")" != "$(stat -c %s "$b/$name")" ]; then
      echo "  $name: lengths differ"; return 1
    fi
    # cmp -l lists every differing byte by its 1-based offset.
    diffs=$(cmp -l "$f" "$b/$name" 2>&1 | awk '{print $1}' || true)
    [ -z "$diffs" ] && continue
    lo=$(echo "$diffs" | head -1); hi=$(echo "$diffs" | tail -1)
    if [ "$name" != Qorfil1.Dat ] || [ $((hi - lo)) -ge 6 ]; then
      echo "  $name: $(echo "$diffs" | wc -l) bytes differ, from offset $((lo - 1))"; return 1
    fi
  done
}
