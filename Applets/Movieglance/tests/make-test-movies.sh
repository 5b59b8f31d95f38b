#!/usr/bin/env bash
# Makes the movie decoder tests' movies in FOLDER, anew:
#   both.mkv       picture and sound, 2 s
#   sound.mka      sound only, 1 s
#   long.mkv       a tiny grey clip of 60 s at one frame a second
#   indexed.mkv    20 frames at 10 a second, frame i a flat grey of 10 * i,
#                  losslessly
#   truncated.mkv  the first 60 % of a 4 s clip
#   wide.mkv       a flat red clip of 64 by 24, 1 s
#   nearend.mkv    the indexed frames (2 s) with sound that ends at 1.95 s
#   boundary.mkv   the indexed frames with sound at 44.1 kHz in pieces of
#                  1/30 s, every third ending right at a picture
# and last the empty file "complete". CTest runs it once before the tests;
# a test program run by hand runs it into a folder of its own.
#
#   make-test-movies.sh FOLDER
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 FOLDER" >&2; exit 2; }
folder=$1
rm -rf "$folder"
mkdir -p "$folder"
cd "$folder"

ff() { ffmpeg -nostdin -loglevel error -y "$@"; }

for i in $(seq 0 19); do
  head -c $((16 * 12)) /dev/zero | tr '\0' "\\$(printf %03o $((10 * i)))"
done >indexed.gray

# The movies are independent of each other: made side by side.
pids=()
ff -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 \
   -c:v mpeg4 -c:a pcm_s16le both.mkv & pids+=($!)
ff -f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 -c:a pcm_s16le sound.mka & pids+=($!)
ff -f lavfi -i color=c=gray:size=16x16:rate=1 -t 60 -c:v ffv1 long.mkv & pids+=($!)
ff -f rawvideo -pix_fmt gray -s 16x12 -r 10 -i indexed.gray -c:v ffv1 indexed.mkv & pids+=($!)
ff -f lavfi -i testsrc=size=64x48:rate=10 -t 4 -c:v mpeg4 whole.mkv & pids+=($!)
ff -f lavfi -i color=c=red:size=64x24:rate=10 -t 1 -c:v ffv1 wide.mkv & pids+=($!)
for pid in "${pids[@]}"; do
  wait "$pid"
done
ff -i indexed.mkv -f lavfi -i sine=frequency=440:sample_rate=8000:duration=1.95 -map 0:v -map 1:a -c:v copy \
   -c:a pcm_s16le nearend.mkv
ff -i indexed.mkv -f lavfi -i sine=frequency=440:sample_rate=44100:samples_per_frame=1470:duration=2 -map 0:v -map 1:a \
   -c:v copy -c:a pcm_s16le boundary.mkv

head -c $(( $(stat -c %s whole.mkv) * 6 / 10 )) whole.mkv >truncated.mkv
rm whole.mkv indexed.gray
: >complete
