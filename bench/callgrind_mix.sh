#!/bin/sh
# Prints the callgrind instruction count per packet of the realistic mix,
# counting only inside zeEVRCDecProcess calls (repeatable on a noisy machine).
# Any further binaries are the comparison decoders' counting programs; for
# each, the count per 20 ms frame inside its decoding call, over as many
# frames, and its ratio to ours:
#   zeevrc_amrnb_decode  AMR-NB 12.2 (opencore-amrnb), in Decoder_Interface_Decode
#   zeevrc_gsm_decode    GSM 06.10 full rate (libgsm), in gsm_decode
#   zeevrc_opus_decode   Opus SILK narrowband (libopus), in opus_decode
# With KIND set (full, half, eighth, erasure), one kind of packet instead of
# the mix. With CODEBOOKS set to a codebook file, the decoder decodes with its
# tables loaded as a codebook set (zeEVRCDecInitWithCodebooks) instead of the
# compiled-in ones; parsing the file is not counted.
# Usage: [KIND=full] [CODEBOOKS=FILE] callgrind_mix.sh path/to/zeevrc_mix_decode [packets]
#        [path/to/zeevrc_amrnb_decode] [path/to/zeevrc_gsm_decode] [path/to/zeevrc_opus_decode]
set -eu
BIN=$1
N=${2:-5000}
if [ $# -ge 2 ]; then
    shift 2
else
    shift $#
fi
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
count() {  # binary, function, frames [kind [codebook file]]
    # shellcheck disable=SC2086
    if ! valgrind --tool=callgrind --toggle-collect="$2" \
        --callgrind-out-file="$OUT/cg.out" "$1" "$3" ${4:-} ${5:-} >/dev/null 2>"$OUT/log"; then
        echo "callgrind_mix: $1 failed:" >&2
        tail -5 "$OUT/log" >&2
        exit 1
    fi
    sed -n 's/^summary: *//p' "$OUT/cg.out" | awk '{print $1}'
}
if [ -n "${CODEBOOKS:-}" ]; then
    total=$(count "$BIN" zeEVRCDecProcess "$N" "${KIND:-mix}" "$CODEBOOKS")
else
    total=$(count "$BIN" zeEVRCDecProcess "$N" "${KIND:-}")
fi
echo "instructions in zeEVRCDecProcess: $total over $N packets"
echo "instructions per packet: $((total / N))"
for other in "$@"; do
    case $(basename "$other") in
        *amrnb_decode*) name="AMR-NB 12.2" function=Decoder_Interface_Decode ;;
        *gsm_decode*) name="GSM 06.10" function=gsm_decode ;;
        *opus_decode*) name="Opus SILK NB" function=opus_decode ;;
        *)
            echo "callgrind_mix: $other: not a known comparison program" >&2
            exit 2
            ;;
    esac
    theirs=$(count "$other" "$function" "$N")
    echo "$name instructions per frame: $((theirs / N))"
    awk -v a="$theirs" -v z="$total" -v n="$name" 'BEGIN { printf "ratio %s / zeEVRCDec: %.2f\n", n, a / z }'
done
