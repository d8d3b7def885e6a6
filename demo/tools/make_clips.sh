#!/bin/sh
# Synthesises the demo movie's stock clips with ffmpeg, into the movie's Media folder:
#   Clip.mp4   four seconds of moving colour gradients, 320x240 H.264 at 29.97 frames a second
#              (the closing scene plays it under the last title)
#   Chime.mp3  a two-second bell tone (the opening scene rings it under the title)
#   Sample.mp4 the style page's sample: the style's stock pictures zooming and crossfading
# All are small and committed; run this again only to change them (Sample.mp4 comes out the same
# byte for byte: one encoding thread, bit-exact flags).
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

# Sample.mp4: the style page's sample of the style, made from the style itself: its three stock
# pictures, each slowly zooming in, crossfading one into the next as the movie's scenes do, under
# a soft chord; 400x300 H.264 with AAC sound, about seven seconds.
zoom="zoompan=z='1+0.0012*on':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=400x300:fps=30000/1001,setsar=1"
ffmpeg -loglevel error -y -nostdin \
    -loop 1 -framerate 30000/1001 -t 3 -i "$out/Stock1.png" \
    -loop 1 -framerate 30000/1001 -t 3 -i "$out/Stock2.png" \
    -loop 1 -framerate 30000/1001 -t 3 -i "$out/Stock3.png" \
    -f lavfi -i "aevalsrc=0.22*sin(2*PI*440*t)*(1-exp(-3*t))*exp(-0.15*t)+0.16*sin(2*PI*554.37*t)*(1-exp(-3*t))*exp(-0.2*t)+0.12*sin(2*PI*659.25*t)*(1-exp(-3*t))*exp(-0.25*t):s=44100:d=7" \
    -filter_complex "[0]$zoom[a];[1]$zoom[b];[2]$zoom[c];[a][b]xfade=transition=fade:duration=1:offset=2[ab];[ab][c]xfade=transition=fade:duration=1:offset=4,fade=t=out:st=6:d=1,format=yuv420p[v]" \
    -map "[v]" -map 3:a -c:v libx264 -threads 1 -preset slow -crf 28 -g 30 -bf 0 \
    -c:a aac -b:a 48k -ac 1 -shortest -movflags +faststart -map_metadata -1 \
    -fflags +bitexact -flags:v +bitexact -flags:a +bitexact "$out/Sample.mp4"
