#!/bin/sh
# Demo UI flashing script of the demo firmware packages. The updater starts it without arguments in its
# own folder and reads what it prints. It burns nothing: the simulated mixer leaves a marker file when it
# enters burn mode, and the marker is what "the mixer answered" means here.
# KV12R_DEMO_FLASH_SECONDS sets how long the writing takes (default 10).

marker="${TMPDIR:-/tmp}/kv12r-mixer-burn-mode"
seconds="${KV12R_DEMO_FLASH_SECONDS:-10}"
sectors=20

case "$seconds" in
'' | *[!0-9.]*) seconds=10 ;;
esac
pause=$(awk -v s="$seconds" -v n="$sectors" 'BEGIN { printf "%.3f", s / n }')

for image in *.ufw; do
    [ -f "$image" ] && echo "Image: $image ($(wc -c <"$image") bytes)"
done

if [ ! -e "$marker" ]; then
    echo "Device offline, only package the file."
    exit 0
fi
rm -f "$marker"

echo "--------------------FLASH INFO--------------------"
echo "Online flash id: 0xEF4018"
echo "Flash size: 16 MB, sector size: 4 KB"
echo "--------------------------------------------------"
sector=0
while [ "$sector" -lt "$sectors" ]; do
    sleep "$pause"
    echo "Write sector: $sector"
    sector=$((sector + 1))
done
echo "Verify: checksum 0x5A3C ok"
echo "0"
exit 0
