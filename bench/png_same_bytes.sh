#!/usr/bin/env bash
# Differential run for changes that must keep the PNG bytes: renders every
# page of the benchmark set (bench/corpus/out) to PNG with two builds of the
# CLI, at each resolution, and compares the files byte for byte. Prints one
# line per document and resolution (pages, pages that differ) and exits 1
# when any page differs. Run by hand:
#   bench/png_same_bytes.sh OLD_CLI [NEW_CLI]
# OLD_CLI: the CLI of the build before the change (for instance of a
# `git archive` of the old commit, built apart), NEW_CLI: default
# build/tools/sorvane. Environment: DPIS (default "72 150").
set -euo pipefail
cd "$(dirname "$0")/.."
OLD=${1:?usage: bench/png_same_bytes.sh OLD_CLI [NEW_CLI]}
NEW=${2:-build/tools/sorvane}
DPIS=${DPIS:-72 150}
CORPUS=bench/corpus/out
[ -d "$CORPUS" ] || bench/corpus/make_corpus.sh
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

bad=0
for doc in "$CORPUS"/*.pdf; do
  for dpi in $DPIS; do
    rm -rf "$TMP/old" "$TMP/new"
    "$OLD" render "$doc" -r "$dpi" -f png -q -o "$TMP/old/"
    "$NEW" render "$doc" -r "$dpi" -f png -q -o "$TMP/new/"
    pages=0 differ=0
    for f in "$TMP/old"/*.png; do
      pages=$((pages + 1))
      cmp -s "$f" "$TMP/new/$(basename "$f")" || differ=$((differ + 1))
    done
    # A page the new build wrote and the old one did not differs too.
    extra=$(( $(ls "$TMP/new" | wc -l) - pages ))
    differ=$((differ + (extra > 0 ? extra : -extra)))
    printf '%-32s %4s dpi %5d pages %5d differ\n' "$(basename "$doc")" "$dpi" "$pages" "$differ"
    [ "$differ" -eq 0 ] || bad=1
  done
done
exit $bad
