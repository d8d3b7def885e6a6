#!/bin/sh
# Synthesises the demo songs of the audio server: short chords of sine tones, made with ffmpeg.
# Each song folder holds "src.mp3" (the song), "sample.mp3" (its first two seconds) and
# "xlink.xml" (the song document the catalogue is built from).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/QORAudioServer"

song() { # sku title artist genre freq1 freq2 freq3
    dir="$out/$1"
    mkdir -p "$dir"
    ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=$5:duration=6" \
        -f lavfi -i "sine=frequency=$6:duration=6" -f lavfi -i "sine=frequency=$7:duration=6" \
        -filter_complex "amix=inputs=3,afade=t=in:d=0.5,afade=t=out:st=5:d=1,volume=0.8" \
        -ac 1 -ar 44100 -c:a libmp3lame -b:a 48k "$dir/src.mp3"
    ffmpeg -loglevel error -y -i "$dir/src.mp3" -t 2 -af "afade=t=out:st=1.5:d=0.5" \
        -ac 1 -ar 44100 -c:a libmp3lame -b:a 32k "$dir/sample.mp3"
    cat > "$dir/xlink.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Audio sku="$1" title="$2" artist="$3" genre="$4" type="Song" src="src.mp3" sample="sample.mp3"/>
XML
}

song QOR-20-0001 "Morning Light" "Zenolo Studio Band" "Acoustic" 261.63 329.63 392.00
song QOR-20-0002 "Evening Tide" "Zenolo Studio Band" "Ambient" 220.00 277.18 329.63
song QOR-20-0003 "Bright Day" "The Demo Tones" "Pop" 293.66 369.99 440.00
