#!/usr/bin/env bash
# Differential run over the benchmark set (bench/corpus/out): renders every
# page of every document as PNG and as JPEG at each resolution, and writes
# one line per page, "document dpi format page sha256", to OUT. Given the
# list of an earlier build, it then prints the pages whose bytes differ and
# fails when there is one. A speed-up that must keep the bytes runs it
# before and after:
#   bench/corpus_diff.sh                       # OUT=/tmp/corpus-hashes.txt
#   cp /tmp/corpus-hashes.txt /tmp/before.txt  # ... change, rebuild ...
#   bench/corpus_diff.sh /tmp/before.txt
# Environment: SORVANE (the CLI, default build/tools/sorvane), DPIS (default
# "72 150"), JOBS (render threads, default 4), OUT, ARGS (further render
# options, e.g. "-A all" for the anti-aliased pages).
set -euo pipefail
cd "$(dirname "$0")/.."
SORVANE=${SORVANE:-build/tools/sorvane}
DPIS=${DPIS:-72 150}
JOBS=${JOBS:-4}
OUT=${OUT:-/tmp/corpus-hashes.txt}
read -r -a ARGS <<<"${ARGS:-}"
CORPUS=bench/corpus/out
[ -d "$CORPUS" ] || bench/corpus/make_corpus.sh
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
shopt -s nullglob

: >"$OUT"
for doc in "$CORPUS"/*.pdf; do
  name=$(basename "$doc")
  for dpi in $DPIS; do
    for fmt in png jpg; do
      rm -rf "$TMP/o"
      mkdir -p "$TMP/o"
      "$SORVANE" render "$doc" -r "$dpi" -f "$fmt" -j "$JOBS" -q ${ARGS[@]+"${ARGS[@]}"} -o "$TMP/o/" || echo "$name $dpi $fmt render-failed" >>"$OUT"
      files=("$TMP"/o/*)
      [ ${#files[@]} -eq 0 ] && continue
      (cd "$TMP/o" && sha256sum -- *) | awk -v d="$name" -v r="$dpi" -v f="$fmt" '{ print d, r, f, $2, $1 }' >>"$OUT"
    done
  done
done
echo "$(wc -l <"$OUT") pages hashed into $OUT"
if [ $# -ge 1 ]; then
  if diff "$1" "$OUT" >"$TMP/diff"; then
    echo "every page identical to $1"
  else
    echo "pages that differ from $1:"
    cat "$TMP/diff"
    exit 1
  fi
fi
