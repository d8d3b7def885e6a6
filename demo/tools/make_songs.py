#!/usr/bin/env python3
"""Composes and records the demo songs of the audio server.

Each song is a short piece in song form (intro, verse, chorus, outro) played by a small band of
synthesised instruments: a pad holding the chords, a plucked or bell-like lead playing a melody
made of a repeated and varied motif, a bass on the chord roots and, for the livelier songs, a
drum kit. Everything is computed here (standard-library Python, seeded, so a run gives the same
music every time); Debian's ffmpeg tool encodes it.

  QORAudioServer/<sku>/src.mp3      the whole song (at least 30 seconds)
  QORAudioServer/<sku>/sample.mp3   twelve seconds from the start of the verse, faded in and out
  QORAudioServer/<sku>/xlink.xml    the song document the audio catalogue is built from
"""

import array
import math
import os
import random
import subprocess
import sys
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.dirname(HERE)
AUDIO = os.path.join(DEMO, "QORAudioServer")

RATE = 44100
SAMPLE_SECONDS = 12

NOTE_NAMES = {"C": 0, "C#": 1, "Db": 1, "D": 2, "D#": 3, "Eb": 3, "E": 4, "F": 5, "F#": 6,
              "Gb": 6, "G": 7, "G#": 8, "Ab": 8, "A": 9, "A#": 10, "Bb": 10, "B": 11}
MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]


def freq(midi):
    return 440.0 * 2.0 ** ((midi - 69) / 12.0)


def chord_notes(name, octave):
    """MIDI notes of a chord such as "Am", "F", "G7" with its root in the given octave."""
    root = name[:2] if len(name) > 1 and name[1] in "#b" else name[:1]
    quality = name[len(root):]
    base = 12 * (octave + 1) + NOTE_NAMES[root]
    third = 3 if quality.startswith("m") else 4
    notes = [base, base + third, base + 7]
    if quality.endswith("7"):
        notes.append(base + 10)
    return notes


class Track:
    """A stereo mix buffer; voices add into it."""

    def __init__(self, seconds):
        self.n = int(seconds * RATE)
        self.left = array.array("d", bytes(8 * self.n))
        self.right = array.array("d", bytes(8 * self.n))

    def add(self, start, samples, gain, pan):
        """Adds a mono voice at start seconds, panned (-1 left .. 1 right)."""
        i0 = int(start * RATE)
        gl = gain * math.cos((pan + 1) * math.pi / 4)
        gr = gain * math.sin((pan + 1) * math.pi / 4)
        left, right = self.left, self.right
        end = min(self.n, i0 + len(samples))
        for i in range(max(0, i0), end):
            s = samples[i - i0]
            left[i] += s * gl
            right[i] += s * gr


# ---- instruments: each returns the samples of one note


def envelope(n, attack, release, decay=None):
    """Linear attack, optional exponential decay, linear release over n samples."""
    a = max(1, int(attack * RATE))
    r = max(1, int(release * RATE))
    out = [1.0] * n
    k = math.exp(-1.0 / (decay * RATE)) if decay else 1.0
    level = 1.0
    for i in range(n):
        e = level
        level *= k
        if i < a:
            e *= i / a
        if i > n - r:
            e *= max(0.0, (n - i) / r)
        out[i] = e
    return out


def pluck(f, seconds):
    """A plucked string: FM with a falling index, bright at the attack."""
    n = int(seconds * RATE)
    env = envelope(n, 0.004, 0.05, decay=0.45)
    w = 2 * math.pi * f / RATE
    out = [0.0] * n
    for i in range(n):
        index = 2.2 * math.exp(-i / (0.08 * RATE))
        out[i] = env[i] * math.sin(w * i + index * math.sin(w * i))
    return out


def bell(f, seconds):
    """A soft bell: inharmonic FM (ratio 3.5) with a long ring."""
    n = int(seconds * RATE)
    env = envelope(n, 0.01, 0.2, decay=0.9)
    w = 2 * math.pi * f / RATE
    out = [0.0] * n
    for i in range(n):
        index = 1.6 * math.exp(-i / (0.4 * RATE))
        out[i] = env[i] * math.sin(w * i + index * math.sin(3.5 * w * i))
    return out


def pad(notes, seconds):
    """Held chord: three detuned voices per note, a few harmonics each, slow attack."""
    n = int(seconds * RATE)
    env = envelope(n, min(0.4, seconds / 3), min(0.5, seconds / 3))
    out = [0.0] * n
    voices = []
    for note in notes:
        f = freq(note)
        for detune in (-0.004, 0.0, 0.004):
            voices.append(2 * math.pi * f * (1 + detune) / RATE)
    scale = 1.0 / len(voices)
    for i in range(n):
        s = 0.0
        for w in voices:
            p = w * i
            s += math.sin(p) + 0.35 * math.sin(2 * p) + 0.12 * math.sin(3 * p)
        out[i] = env[i] * s * scale
    return out


def bass(f, seconds):
    n = int(seconds * RATE)
    env = envelope(n, 0.006, 0.06, decay=0.7)
    w = 2 * math.pi * f / RATE
    return [env[i] * (math.sin(w * i) + 0.3 * math.sin(2 * w * i)) for i in range(n)]


def kick():
    n = int(0.3 * RATE)
    out = [0.0] * n
    phase = 0.0
    for i in range(n):
        t = i / RATE
        f = 45 + 75 * math.exp(-t / 0.04)
        phase += 2 * math.pi * f / RATE
        out[i] = math.sin(phase) * math.exp(-t / 0.12)
    return out


def snare(rng):
    n = int(0.22 * RATE)
    out = [0.0] * n
    for i in range(n):
        t = i / RATE
        out[i] = (0.7 * rng.uniform(-1, 1) * math.exp(-t / 0.05) +
                  0.4 * math.sin(2 * math.pi * 185 * t) * math.exp(-t / 0.03))
    return out


def hat(rng, open_=False):
    n = int((0.18 if open_ else 0.05) * RATE)
    out = [0.0] * n
    prev = 0.0
    for i in range(n):
        t = i / RATE
        noise = rng.uniform(-1, 1)
        out[i] = (noise - prev) * math.exp(-t / (0.06 if open_ else 0.012))
        prev = noise
    return out


# ---- composition


def scale_notes(key, mode, low, high):
    tonic = NOTE_NAMES[key]
    steps = MAJOR if mode == "major" else MINOR
    return [m for m in range(low, high + 1) if (m - tonic) % 12 in [(s) % 12 for s in steps]]


def motif(rng, chord, scale, start_note):
    """Two bars of eighth-note slots: (slot, length in slots, MIDI note)."""
    rhythms = [
        [(0, 2), (2, 1), (3, 1), (4, 3), (8, 2), (10, 2), (12, 4)],
        [(0, 3), (3, 1), (4, 2), (6, 2), (8, 1), (9, 1), (10, 2), (12, 4)],
        [(0, 1), (1, 1), (2, 2), (4, 4), (8, 2), (10, 1), (11, 1), (12, 4)],
    ]
    notes = []
    idx = min(range(len(scale)), key=lambda k: abs(scale[k] - start_note))
    for slot, length in rng.choice(rhythms):
        if slot % 4 == 0:
            # Strong beats land on a chord tone near the line.
            tones = [k for k, m in enumerate(scale) if m % 12 in [c % 12 for c in chord]]
            idx = min(tones, key=lambda k: abs(k - idx))
        else:
            idx = max(0, min(len(scale) - 1, idx + rng.choice([-2, -1, -1, 1, 1, 2])))
        notes.append((slot, length, scale[idx]))
    return notes


def compose(song):
    rng = random.Random(song["seed"])
    beat = 60.0 / song["tempo"]
    bar = 4 * beat
    eighth = beat / 2
    progression = song["chords"]
    form = (["intro"] * song["intro"] + ["verse"] * 8 + ["chorus"] * 8 +
            ["outro"] * song["outro"])
    seconds = len(form) * bar + 2.5
    track = Track(seconds)
    scale = scale_notes(song["key"], song["mode"], 60, 84)
    drum_rng = random.Random(song["seed"] + 1)
    kit = {"kick": kick(), "snare": snare(drum_rng), "hat": hat(drum_rng),
           "open": hat(drum_rng, True)}
    lead = pluck if song["lead"] == "pluck" else bell

    motifs = {}
    for b, section in enumerate(form):
        t0 = b * bar
        chord = progression[b % len(progression)]
        notes = chord_notes(chord, 3)
        # Pad and bass under every bar.
        track.add(t0, pad(notes, bar + 0.3), 0.16 * song["pad"], 0.0)
        root = notes[0] - 12
        for k, (pos, length) in enumerate(song["bass"]):
            note = root + (7 if k % 2 and song["fifths"] else 0)
            track.add(t0 + pos * beat, bass(freq(note), length * beat), 0.32, -0.1)
        # Lead: a two-bar motif per section, repeated with its ending varied.
        if section in ("verse", "chorus"):
            pair = (b - form.index(section)) // 2
            key = (section, pair % 2)
            if key not in motifs:
                start = scale[len(scale) // 2 + (3 if section == "chorus" else 0)]
                motifs[key] = motif(rng, notes, scale, start)
            phrase = motifs[key]
            half = (b - form.index(section)) % 2
            for slot, length, note in phrase:
                if slot // 8 != half:
                    continue
                if pair >= 2 and slot == 12:
                    note = scale[max(0, scale.index(note) - 1)] if note in scale else note
                start = t0 + (slot % 8) * eighth
                track.add(start, lead(freq(note), length * eighth + 0.25), 0.28,
                          0.25 if section == "verse" else -0.2)
        # Drums in verse and chorus (the chorus a little busier).
        if song["drums"] and section in ("verse", "chorus"):
            for k in range(4):
                if k in (0, 2) or (section == "chorus" and k == 3 and b % 2):
                    track.add(t0 + k * beat, kit["kick"], 0.55, 0.0)
                if k in (1, 3):
                    track.add(t0 + k * beat, kit["snare"], 0.28, 0.05)
            for k in range(8):
                sound = kit["open"] if (section == "chorus" and k == 7) else kit["hat"]
                track.add(t0 + k * eighth, sound, 0.12, 0.35)
        elif section == "outro" and b == len(form) - 1:
            notes_end = chord_notes(progression[0], 4)
            track.add(t0 + bar, pad(notes_end, 2.4), 0.12 * song["pad"], 0.0)
    verse_start = song["intro"] * bar
    return track, verse_start


def write_wav(track, path):
    peak = max(max(abs(min(track.left)), max(track.left)),
               max(abs(min(track.right)), max(track.right)), 1e-9)
    gain = 0.89 / peak
    frames = array.array("h", bytes(4 * track.n))
    for i in range(track.n):
        frames[2 * i] = int(track.left[i] * gain * 32767)
        frames[2 * i + 1] = int(track.right[i] * gain * 32767)
    if sys.byteorder == "big":
        frames.byteswap()
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames.tobytes())


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)


SONGS = [
    {"sku": "QOR-20-0001", "title": "Morning Light", "artist": "Zenolo Studio Band",
     "genre": "Acoustic", "key": "C", "mode": "major", "tempo": 96,
     "chords": ["C", "G", "Am", "F"], "lead": "pluck", "pad": 0.8, "drums": True,
     "bass": [(0, 1.5), (1.5, 0.5), (2, 2)], "fifths": True, "intro": 2, "outro": 2,
     "seed": 11},
    {"sku": "QOR-20-0002", "title": "Evening Tide", "artist": "Zenolo Studio Band",
     "genre": "Ambient", "key": "A", "mode": "minor", "tempo": 76,
     "chords": ["Am", "F", "C", "G"], "lead": "bell", "pad": 1.2, "drums": False,
     "bass": [(0, 4)], "fifths": False, "intro": 2, "outro": 1, "seed": 23},
    {"sku": "QOR-20-0003", "title": "Bright Day", "artist": "The Demo Tones",
     "genre": "Pop", "key": "D", "mode": "major", "tempo": 118,
     "chords": ["D", "A", "Bm", "G"], "lead": "pluck", "pad": 0.7, "drums": True,
     "bass": [(0, 0.5), (0.5, 0.5), (1, 0.5), (1.5, 0.5), (2, 0.5), (2.5, 0.5), (3, 0.5),
              (3.5, 0.5)], "fifths": True, "intro": 2, "outro": 2, "seed": 37},
]


def xml_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def record(song):
    folder = os.path.join(AUDIO, song["sku"])
    os.makedirs(folder, exist_ok=True)
    track, verse = compose(song)
    seconds = track.n / RATE
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "song.wav")
        write_wav(track, wav)
        ffmpeg("-i", wav, "-af", "afade=t=out:st=%.2f:d=2" % (seconds - 2.2),
               "-c:a", "libmp3lame", "-b:a", "96k", "-id3v2_version", "0",
               "-write_xing", "1", os.path.join(folder, "src.mp3"))
        ffmpeg("-ss", "%.3f" % verse, "-t", str(SAMPLE_SECONDS), "-i", wav, "-af",
               "afade=t=in:d=0.5,afade=t=out:st=%d:d=2" % (SAMPLE_SECONDS - 2),
               "-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "0",
               os.path.join(folder, "sample.mp3"))
    with open(os.path.join(folder, "xlink.xml"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<Audio sku="%s" title="%s" artist="%s" genre="%s" type="Song" src="src.mp3" '
                'sample="sample.mp3"/>\n'
                % (song["sku"], xml_escape(song["title"]), xml_escape(song["artist"]),
                   xml_escape(song["genre"])))
    print("%s  %-14s %5.1f s" % (song["sku"], song["title"], seconds))


def main():
    for song in SONGS:
        record(song)


if __name__ == "__main__":
    main()
