"""The sound tests' MP3 files, made at build time: stereo tones through lame.

    make_sound_fixtures.py OUTPUT_DIR

tone48.mp3 and tone44.mp3: 1.5 s of 440 Hz left and 660 Hz right at 48 and 44.1 kHz;
small.mp3: 0.2 s of mono 22.05 kHz at 32 kbit/s, a fixture small enough to fuzz;
long44.mp3: 12 s of the tone at 44.1 kHz, long enough for a loop that starts far into it;
sweep240.mp3: 4 minutes of a mono 22.05 kHz sweep at 32 kbit/s, for loops that lie minutes into
one file; the pitch rises all the way, so no stretch of it repeats another."""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np


def tone(rate, seconds, channels):
    t = np.arange(int(rate * seconds)) / rate
    left = 0.5 * np.cos(2 * np.pi * 440 * t)
    if channels == 1:
        return left
    return np.stack([left, -0.5 * np.cos(2 * np.pi * 660 * t)], axis=1)


def sweep(rate, seconds):
    t = np.arange(int(rate * seconds)) / rate
    # 300 Hz rising by 2 Hz a second: the phase is the integral of the frequency.
    return 0.5 * np.sin(2 * np.pi * (300 * t + t * t))


def write_mp3(path, x, rate, bitrate):
    channels = 1 if x.ndim == 1 else 2
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.wav")
        with wave.open(src, "wb") as w:
            w.setnchannels(channels)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(np.clip(np.round(x * 32767), -32768, 32767).astype("<i2").tobytes())
        mode = "m" if channels == 1 else "j"
        subprocess.run(["lame", "--quiet", "--noreplaygain", "-m", mode, "-b", str(bitrate), src, path], check=True)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_mp3(os.path.join(out, "tone48.mp3"), tone(48000, 1.5, 2), 48000, 128)
    write_mp3(os.path.join(out, "tone44.mp3"), tone(44100, 1.5, 2), 44100, 128)
    write_mp3(os.path.join(out, "small.mp3"), tone(22050, 0.2, 1), 22050, 32)
    write_mp3(os.path.join(out, "long44.mp3"), tone(44100, 12, 2), 44100, 128)
    write_mp3(os.path.join(out, "sweep240.mp3"), sweep(22050, 240), 22050, 32)


if __name__ == "__main__":
    main()
