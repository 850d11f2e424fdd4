#!/usr/bin/env bash
# Makes the seed archives of fuzz_sevenzip in fuzz/corpus/sevenzip: small packages in the shapes a
# release takes (headers encrypted or plain, solid or not, stored, links), with the release password.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/sevenzip
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/pkg/JL/V1.0.9/tools" "$work/pkg/dsp" "$work/pkg/empty"
printf '@echo off\r\ndownload.exe -f app.bin\r\n' > "$work/pkg/JL/V1.0.9/tools/download.bat"
printf 'line of text\n%.0s' $(seq 40) > "$work/pkg/dsp/readme.txt"
: > "$work/pkg/zero.bin"
ln -s JL/V1.0.9 "$work/pkg/link"
pack() {
    local name=$1
    shift
    rm -f "$out/$name.7z"
    (cd "$work" && 7z a -bd -y -t7z -pR-ezuru "$@" "$out/$name.7z" pkg >/dev/null)
}
pack headers-encrypted -mhe=on
pack headers-plain -mhe=off
pack headers-uncompressed -mhe=off -mhc=off
pack block-per-file -mhe=on -ms=off
pack stored -mhe=off -mx=0
rm -f "$out/no-password.7z"
(cd "$work" && 7z a -bd -y -t7z "$out/no-password.7z" pkg >/dev/null)
ln -s ../.. "$work/pkg/escape"
pack link-leaving -mhe=off -mhc=off
ls -l "$out"
