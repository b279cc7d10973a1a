#!/bin/bash
# The peer figures of bench_rotate: vips turning and mirroring the same
# photograph held in its own uncompressed format (so no decoding is timed;
# the plain copy is the baseline of process start and file writing),
# vips rotate by 3 degrees, and ImageMagick's -deskew 40% on the page that
# bench_rotate wrote, as PPM (beside a plain PPM copy). Run bench_rotate
# first (it writes the page).
#
#   bash bench/rotate_peers.sh PHOTO.jpg
set -euo pipefail
photo=${1:?photograph}
tmp=${TMPDIR:-/tmp}
page=$tmp/pixmill_deskew_page.jpg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vips copy "$photo" "$work/photo.v"
vips copy "$page" "$work/page.ppm"
hyperfine -N --warmup 1 --runs 3 \
  "vips copy $work/photo.v $work/out.v" \
  "vips rot $work/photo.v $work/out.v d90" \
  "vips rot $work/photo.v $work/out.v d180" \
  "vips flip $work/photo.v $work/out.v horizontal" \
  "vips rotate $work/photo.v $work/out.v 3" \
  "convert $work/page.ppm $work/out.ppm" \
  "convert $work/page.ppm -deskew 40% $work/out.ppm"
