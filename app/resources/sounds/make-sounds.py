#!/usr/bin/env python3
"""Writes the application's own feedback sounds into this folder.

Up.wav and Down.wav are two short sine tones each, rising for "resumed" and
falling for "paused"; SoundOfSilence.wav is half a second of silence, played
to keep the audio output ready when nothing has sounded for a while. All are
16-bit mono PCM at 22050 Hz, made here from nothing but arithmetic.
"""
import math
import struct
import wave
from pathlib import Path

RATE = 22050
FOLDER = Path(__file__).resolve().parent


def tone(frequency, seconds, volume=0.35):
    count = int(RATE * seconds)
    fade = int(RATE * 0.008)  # no click at either end
    samples = []
    for i in range(count):
        envelope = min(1.0, i / fade, (count - 1 - i) / fade)
        samples.append(volume * envelope * math.sin(2 * math.pi * frequency * i / RATE))
    return samples


def write(name, samples):
    with wave.open(str(FOLDER / name), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", int(round(s * 32767))) for s in samples))


def main():
    gap = [0.0] * int(RATE * 0.02)
    write("Up.wav", tone(660, 0.09) + gap + tone(880, 0.11))
    write("Down.wav", tone(880, 0.09) + gap + tone(660, 0.11))
    write("SoundOfSilence.wav", [0.0] * (RATE // 2))


if __name__ == "__main__":
    main()
