#!/bin/sh
# Compares two builds of wincite file by file on the cases of
# wincite_output_digest_test (generated documents, texts and citation files,
# and the WinWord documents of tests/wincite/documents): each program runs
# every case into a folder of its own, and every file either wrote must be
# the same in the other, byte for byte. Prints the digests of the outputs.
#
#   compare_builds.sh TEST-PROGRAM WINCITE-A WINCITE-B
#
# TEST-PROGRAM is <build>/bin/wincite_output_digest_test. The build to
# compare with, for example the main branch, is built apart:
#   git archive main | tar -x -C /tmp/qz-main && cd /tmp/qz-main &&
#   cmake --preset release && cmake --build --preset release --target wincite
set -eu
[ $# -eq 3 ] || { echo "usage: $0 TEST-PROGRAM WINCITE-A WINCITE-B" >&2; exit 2; }
tests=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_cases SIDE PROGRAM: the outputs land in $work/SIDE. The test's own
# digest checks fail for a build that writes other bytes; what counts here is
# the comparison of the two folders.
run_cases() {
  QZ_WINCITE=$(realpath "$2") QZ_KEEP_OUTPUTS="$work/$1" \
    "$tests" --gtest_filter=WinciteOutputs.EqualTheKnownDigests >"$work/$1.log" 2>&1 || true
  [ -d "$work/$1" ] || { echo "$2 ran no case; its log:" >&2; cat "$work/$1.log" >&2; exit 1; }
}

run_cases a "$2"
run_cases b "$3"
if ! diff -r "$work/a" "$work/b"; then
  echo "the two builds wrote different bytes" >&2
  exit 1
fi
cd "$work/a" && sha256sum */out.*
echo "every case: the same bytes from both builds"
