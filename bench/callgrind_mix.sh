#!/bin/sh
# Prints the callgrind instruction count per packet of the realistic mix,
# counting only inside zeEVRCDecProcess calls (repeatable on a noisy machine).
# With a second binary (zeevrc_amrnb_decode), also the count per frame of the
# AMR-NB 12.2 decoder inside Decoder_Interface_Decode, for comparison.
# With KIND set (full, half, eighth, erasure), one kind of packet instead of
# the mix. With CODEBOOKS set to a codebook file, the decoder decodes with its
# tables loaded as a codebook set (zeEVRCDecInitWithCodebooks) instead of the
# compiled-in ones; parsing the file is not counted.
# Usage: [KIND=full] [CODEBOOKS=FILE] callgrind_mix.sh path/to/zeevrc_mix_decode [packets]
#        [path/to/zeevrc_amrnb_decode]
set -eu
BIN=$1
N=${2:-5000}
AMR=${3:-}
OUT=$(mktemp -d)
count() {  # binary, function, frames [kind [codebook file]]
    # shellcheck disable=SC2086
    valgrind --tool=callgrind --toggle-collect="$2" \
        --callgrind-out-file="$OUT/cg.out" "$1" "$3" ${4:-} ${5:-} >/dev/null 2>"$OUT/log"
    sed -n 's/^summary: *//p' "$OUT/cg.out" | awk '{print $1}'
}
if [ -n "${CODEBOOKS:-}" ]; then
    total=$(count "$BIN" zeEVRCDecProcess "$N" "${KIND:-mix}" "$CODEBOOKS")
else
    total=$(count "$BIN" zeEVRCDecProcess "$N" "${KIND:-}")
fi
echo "instructions in zeEVRCDecProcess: $total over $N packets"
echo "instructions per packet: $((total / N))"
if [ -n "$AMR" ]; then
    amr=$(count "$AMR" Decoder_Interface_Decode "$N")
    echo "AMR-NB 12.2 instructions per frame: $((amr / N))"
    awk -v a="$amr" -v z="$total" 'BEGIN { printf "ratio AMR-NB / zeEVRCDec: %.2f\n", a / z }'
fi
rm -rf "$OUT"
