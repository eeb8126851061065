#!/bin/sh
# Prints the callgrind instruction count per packet of the realistic mix,
# counting only inside zeEVRCDecProcess calls (repeatable on a noisy machine).
# Usage: callgrind_mix.sh path/to/zeevrc_mix_decode [packets]
set -eu
BIN=$1
N=${2:-5000}
OUT=$(mktemp -d)
valgrind --tool=callgrind --toggle-collect=zeEVRCDecProcess \
    --callgrind-out-file="$OUT/cg.out" "$BIN" "$N" >/dev/null 2>"$OUT/log"
total=$(sed -n 's/^summary: *//p' "$OUT/cg.out" | awk '{print $1}')
echo "instructions in zeEVRCDecProcess: $total over $N packets"
echo "instructions per packet: $((total / N))"
rm -rf "$OUT"
