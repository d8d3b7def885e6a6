#!/bin/sh
# Synthesises the demo movie's stock clips with ffmpeg, into the movie's Media folder:
#   Clip.mp4   four seconds of moving colour gradients, 320x240 H.264 at 29.97 frames a second
#              (the closing scene plays it under the last title)
#   Chime.mp3  a two-second bell tone (the opening scene rings it under the title)
# Both are small and committed; run this again only to change them.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/QORMediaServer/QOR-10-0001/Media"
mkdir -p "$out"

ffmpeg -loglevel error -y -nostdin \
    -f lavfi -i "gradients=s=320x240:r=30000/1001:d=4:speed=0.03:n=4:seed=7" \
    -vf "format=yuv420p" -c:v libx264 -preset slow -crf 30 -g 30 -bf 0 \
    -movflags +faststart -map_metadata -1 -fflags +bitexact "$out/Clip.mp4"

ffmpeg -loglevel error -y -nostdin \
    -f lavfi -i "aevalsrc=0.6*sin(2*PI*880*t)*exp(-3*t)+0.3*sin(2*PI*1320*t)*exp(-4*t):s=44100:d=2" \
    -ac 1 -c:a libmp3lame -b:a 48k -map_metadata -1 -fflags +bitexact "$out/Chime.mp3"
