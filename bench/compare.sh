#!/usr/bin/env bash
# Renders the benchmark set (bench/corpus/out, made by corpus/make_corpus.sh)
# with sorvane, with MuPDF (mutool draw -A 0: no anti-aliasing, the fairest
# match for our renderer) and with poppler (pdftoppm -aa no -aaVector no),
# one process each, one after another, and prints per document and overall
# the median wall time per page and the peak memory of each, with the
# ratios sorvane/peer. Also times page counting against pdfinfo and qpdf.
# Run by hand:  bench/compare.sh [PAGES]   (PAGES: first pages per document, default 10)
# Environment: RUNS (runs per median, default 3), DPIS (default "72 150 300"),
# AA=1: sorvane -A all against the peers' default anti-aliasing (mutool draw
# and pdftoppm without their -A 0 / -aa no -aaVector no), with a column of
# sorvane's whole-pixel time beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
PAGES=${1:-10}
RUNS=${RUNS:-3}
DPIS=${DPIS:-72 150 300}
SORVANE=${SORVANE:-build/tools/sorvane}
CORPUS=bench/corpus/out
AA=${AA:-0}
if [ "$AA" = 1 ]; then
  SORV_AA=(-A all); MU_AA=(); POP_AA=()
else
  SORV_AA=(); MU_AA=(-A 0); POP_AA=(-aa no -aaVector no)
fi

need=()
for pkg in mupdf-tools poppler-utils qpdf time; do dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg"); done
[ ${#need[@]} -gt 0 ] && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
[ -x "$SORVANE" ] || make build >/dev/null
[ -d "$CORPUS" ] || bench/corpus/make_corpus.sh
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# median wall seconds and max RSS (KiB) of RUNS runs of a command
measure() {
  local times=() rss=0 t
  for _ in $(seq "$RUNS"); do
    rm -rf "$TMP/o"; mkdir -p "$TMP/o"
    local start end m
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$TMP/t" "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    m=$(tail -1 "$TMP/t")
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
    times+=("$t"); [ "$m" -gt "$rss" ] && rss=$m
  done
  printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (RUNS + 1) / 2 ))p")" "$rss"
}

printf '%-30s %4s %3s %5s | %9s %9s %9s | %7s %7s | %8s %8s %8s%s\n' document dpi fmt pages \
  "sorv ms/p" "mu ms/p" "pop ms/p" "s/mu" "s/pop" "sorv MiB" "mu MiB" "pop MiB" \
  "$([ "$AA" = 1 ] && echo " | whole ms/p  aa/whole")"
ratios_mu=(); ratios_pop=(); ratios_pop_png=(); ratios_pop_jpg=(); ratios_whole=()
for doc in "$CORPUS"/*.pdf; do
  name=$(basename "$doc")
  total=$(qpdf --show-npages "$doc")
  n=$(( total < PAGES ? total : PAGES ))
  for dpi in $DPIS; do
    for fmt in png jpg; do
      read -r ts ms < <(measure "$SORVANE" render "$doc" -p "1-$n" -r "$dpi" -f "$fmt" -j 1 -q "${SORV_AA[@]}" -o "$TMP/o/")
      if [ "$fmt" = png ]; then
        read -r tm mm < <(measure mutool draw -q "${MU_AA[@]}" -r "$dpi" -o "$TMP/o/p%d.png" "$doc" "1-$n")
      else
        tm=-; mm=-   # mutool draw writes no JPEG
      fi
      read -r tp mp < <(measure pdftoppm "${POP_AA[@]}" -r "$dpi" "-$([ $fmt = png ] && echo png || echo jpeg)" \
        -f 1 -l "$n" "$doc" "$TMP/o/p")
      per() { awk -v t="$1" -v n="$n" 'BEGIN { if (t == "-") print "-"; else printf "%.1f", 1000 * t / n }'; }
      ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }
      mib() { awk -v k="$1" 'BEGIN { if (k == "-") print "-"; else printf "%.0f", k / 1024 }'; }
      rm_=$(ratio "$ts" "$tm"); rp=$(ratio "$ts" "$tp")
      [ "$rm_" != - ] && ratios_mu+=("$rm_"); ratios_pop+=("$rp")
      if [ "$fmt" = png ]; then ratios_pop_png+=("$rp"); else ratios_pop_jpg+=("$rp"); fi
      whole=""
      if [ "$AA" = 1 ]; then
        read -r tw _ < <(measure "$SORVANE" render "$doc" -p "1-$n" -r "$dpi" -f "$fmt" -j 1 -q -o "$TMP/o/")
        rw=$(ratio "$ts" "$tw"); ratios_whole+=("$rw")
        whole=$(printf ' | %10s %9s' "$(per "$tw")" "$rw")
      fi
      printf '%-30s %4s %3s %5s | %9s %9s %9s | %7s %7s | %8s %8s %8s%s\n' "$name" "$dpi" "$fmt" "$n" \
        "$(per "$ts")" "$(per "$tm")" "$(per "$tp")" "$rm_" "$rp" "$(mib "$ms")" "$(mib "$mm")" "$(mib "$mp")" "$whole"
    done
  done
done
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
echo
echo "overall median time ratio sorvane/mutool (PNG): $(median "${ratios_mu[@]}")"
echo "overall median time ratio sorvane/pdftoppm:     $(median "${ratios_pop[@]}")"
echo "  PNG only, sorvane/pdftoppm -png:              $(median "${ratios_pop_png[@]}")"
echo "  JPEG only, sorvane/pdftoppm -jpeg:            $(median "${ratios_pop_jpg[@]}")"
[ "$AA" = 1 ] && echo "overall median time ratio anti-aliased/whole pixels: $(median "${ratios_whole[@]}")"

echo
printf '%-30s %10s %10s %10s\n' "page count" "sorvane ms" "pdfinfo ms" "qpdf ms"
for doc in "$CORPUS"/*.pdf; do
  read -r a _ < <(measure "$SORVANE" info "$doc")
  read -r b _ < <(measure pdfinfo "$doc")
  read -r c _ < <(measure qpdf --show-npages "$doc")
  printf '%-30s %10.1f %10.1f %10.1f\n' "$(basename "$doc")" "$(awk -v t="$a" 'BEGIN{print t*1000}')" \
    "$(awk -v t="$b" 'BEGIN{print t*1000}')" "$(awk -v t="$c" 'BEGIN{print t*1000}')"
done
