#!/usr/bin/env bash
# Interleaved A/B timing of two builds of the CLI over the benchmark set:
# each round renders every document (first PAGES pages) once with A, once
# with B, in alternating order, so that a change of machine load falls on
# both alike. Prints per document and format the wall milliseconds of each
# build (min, median, mean, max over the rounds) and the load average at
# start and end.
# Run by hand:  bench/ab_docs.sh DIR_A DIR_B
#   DIR_*: a directory holding the CLI (sorvane) and its libsorvane.so.0,
#   e.g. a copy of build/tools/sorvane and build/libsorvane.so* taken
#   before a change.
# Environment: ROUNDS (default 15), PAGES (default 10), DPI (default 150),
# FMTS (default "png jpg"), DOCS (file names in bench/corpus/out, default
# all), ARGS (further render options, e.g. --gray).
set -euo pipefail
cd "$(dirname "$0")/.."
A=$1
B=$2
ROUNDS=${ROUNDS:-15}
PAGES=${PAGES:-10}
DPI=${DPI:-150}
FMTS=${FMTS:-png jpg}
read -r -a EXTRA <<<"${ARGS:-}"
CORPUS=bench/corpus/out
DOCS=${DOCS:-$(cd "$CORPUS" && ls *.pdf)}
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# wall ms of one render with the CLI in directory $1
run() {
  local dir=$1 doc=$2 n=$3 fmt=$4 start end
  rm -rf "$TMP/o"; mkdir -p "$TMP/o"
  start=$(date +%s%N)
  LD_LIBRARY_PATH=$dir "$dir/sorvane" render "$doc" -p "1-$n" -r "$DPI" -f "$fmt" -j 1 -q "${EXTRA[@]}" -o "$TMP/o/" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}

stats() { sort -n | awk '{ a[NR] = $1; s += $1 } END { printf "%7.1f %7.1f %7.1f %7.1f", a[1] / 1e3, a[int((NR + 1) / 2)] / 1e3, s / NR / 1e3, a[NR] / 1e3 }'; }

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-30s %3s | %-31s | %-31s | %6s\n' document fmt "A ms: min median mean max" "B ms: min median mean max" "B/A"
for name in $DOCS; do
  doc=$CORPUS/$name
  total=$(qpdf --show-npages "$doc")
  n=$(( total < PAGES ? total : PAGES ))
  for fmt in $FMTS; do
    : >"$TMP/a"; : >"$TMP/b"
    for r in $(seq "$ROUNDS"); do
      if [ $((r % 2)) = 1 ]; then
        run "$A" "$doc" "$n" "$fmt" >>"$TMP/a"; run "$B" "$doc" "$n" "$fmt" >>"$TMP/b"
      else
        run "$B" "$doc" "$n" "$fmt" >>"$TMP/b"; run "$A" "$doc" "$n" "$fmt" >>"$TMP/a"
      fi
    done
    sa=$(stats <"$TMP/a"); sb=$(stats <"$TMP/b")
    ratio=$(awk -v a="$(echo "$sa" | awk '{ print $2 }')" -v b="$(echo "$sb" | awk '{ print $2 }')" 'BEGIN { printf "%.3f", b / a }')
    printf '%-30s %3s | %s | %s | %6s\n' "$name" "$fmt" "$sa" "$sb" "$ratio"
  done
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
