#!/bin/sh
# Compares two builds of blockcite file by file on the generated cases of
# blockcite_output_digest_test: both programs run every case, then every
# file they wrote must be the same, byte for byte. The digests of the first
# program's outputs are printed (the test's table holds them).
#
#   compare_builds.sh TEST-PROGRAM BLOCKCITE-A BLOCKCITE-B
#
# TEST-PROGRAM is <build>/bin/blockcite_output_digest_test. To compare with
# the main branch, build it apart, for example:
#   git archive main | tar -x -C /tmp/qz-main && cd /tmp/qz-main &&
#   cmake --preset release && cmake --build --preset release --target blockcite
set -eu
if [ $# -ne 3 ]; then
  echo "usage: $0 TEST-PROGRAM BLOCKCITE-A BLOCKCITE-B" >&2
  exit 2
fi
test_program=$(realpath "$1")
program_a=$(realpath "$2")
program_b=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for side in a b; do
  if [ $side = a ]; then program=$program_a; else program=$program_b; fi
  # The digest checks may fail for a build that writes other bytes; the
  # comparison below is what counts here.
  QZ_BLOCKCITE=$program QZ_KEEP_OUTPUTS=$work/$side \
    "$test_program" --gtest_filter=BlockciteOutputs.EqualTheKnownDigests >"$work/$side.log" 2>&1 || true
  if [ ! -d "$work/$side" ]; then
    echo "no outputs from $program; see the log:" >&2
    cat "$work/$side.log" >&2
    exit 1
  fi
done
if diff -r "$work/a" "$work/b"; then
  (cd "$work/a" && sha256sum */out.*)
  echo "same bytes in every case"
else
  echo "the builds wrote different bytes" >&2
  exit 1
fi
