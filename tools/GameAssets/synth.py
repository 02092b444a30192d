"""A small synthesizer: oscillators, envelopes, filters, instruments, drums, a looping sequencer
and the writers for WAVE and (through lame) MP3 files. Everything is numpy on whole arrays."""

import math
import os
import subprocess
import tempfile
import wave

import numpy as np

RATE = 44100


def samples(dur):
    return int(round(dur * RATE))


def hz(midi):
    return 440.0 * 2.0 ** ((midi - 69) / 12.0)


# ---- Oscillators and envelopes ----------------------------------------------------------------

def phase_of(freq, n):
    """Running phase (in cycles) for a constant or per-sample frequency."""
    if np.isscalar(freq):
        return freq * np.arange(n) / RATE
    return np.cumsum(freq) / RATE


def osc(freq, n, shape="sine"):
    ph = phase_of(freq, n)
    if shape == "sine":
        return np.sin(2 * np.pi * ph)
    frac = ph % 1.0
    if shape == "tri":
        return 4 * np.abs(frac - 0.5) - 1
    if shape == "saw":
        return 2 * frac - 1
    if shape == "square":
        return np.where(frac < 0.5, 1.0, -1.0)
    raise ValueError(shape)


def adsr(n, attack=0.005, decay=0.1, sustain=0.6, release=0.1, hold=None):
    """Attack-decay-sustain-release over n samples; the release ends the sound."""
    a, d, r = samples(attack), samples(decay), samples(release)
    hold_n = max(0, n - a - d - r) if hold is None else samples(hold)
    env = np.concatenate([np.linspace(0, 1, max(1, a), endpoint=False),
                          np.linspace(1, sustain, max(1, d), endpoint=False),
                          np.full(hold_n, sustain),
                          np.linspace(sustain, 0, max(1, r))])
    return _fit(env, n)


def decay_env(n, time_constant, attack=0.002):
    t = np.arange(n) / RATE
    env = np.exp(-t / time_constant)
    a = samples(attack)
    if a > 1:
        env[:a] *= np.linspace(0, 1, a)
    return env


def _fit(x, n):
    if len(x) >= n:
        return x[:n]
    return np.concatenate([x, np.zeros(n - len(x))])


# ---- Filters (zero-phase, in the frequency domain) -------------------------------------------
# A filter is its gain at each frequency; gains multiply in series and add in parallel.

def fast_length(n):
    """The least length of at least n whose only prime factors are 2, 3 and 5 (quick to transform)."""
    best = 1 << max(0, int(n - 1).bit_length())
    p5 = 1
    while p5 < best:
        p35 = p5
        while p35 < best:
            p = p35
            while p < n:
                p *= 2
            best = min(best, p)
            p35 *= 3
        p5 *= 5
    return best


def lp(cutoff, order=2):
    return lambda f: 1.0 / np.sqrt(1.0 + (f / cutoff) ** (2 * order))


def hp(cutoff, order=2):
    return lambda f: 1.0 / np.sqrt(1.0 + (cutoff / np.maximum(f, 1e-3)) ** (2 * order))


def bp(low, high, order=2):
    return lambda f: lp(high, order)(f) * hp(low, order)(f)


def filtered(x, gain):
    m = fast_length(x.shape[0] + samples(0.05))  # room for the filter's ringing
    spec = np.fft.rfft(x, n=m, axis=0)
    g = gain(np.fft.rfftfreq(m, 1.0 / RATE))
    if x.ndim == 2:
        g = g[:, None]
    return np.fft.irfft(spec * g, n=m, axis=0)[:x.shape[0]]


def lowpass(x, cutoff, order=2):
    return filtered(x, lp(cutoff, order))


def highpass(x, cutoff, order=2):
    return filtered(x, hp(cutoff, order))


def bandpass(x, low, high, order=2):
    return filtered(x, bp(low, high, order))


def noise(n, rng):
    return rng.uniform(-1, 1, n)


# ---- Instruments: (frequency, duration, velocity) -> mono samples ------------------------------
# Each returns a sound that may ring on after `dur`; the sequencer adds the tail.

def pluck(f, dur, vel, rng, bright=1.0):
    """Marimba-like mallet: a sine with a fourth harmonic that dies quickly."""
    n = samples(dur + 0.6)
    env = decay_env(n, 0.28 + 0.1 * (dur > 0.3))
    x = osc(f, n) + 0.35 * bright * osc(f * 4, n) * decay_env(n, 0.05) + 0.12 * osc(f * 2, n)
    return vel * x * env


def bell(f, dur, vel, rng, ratio=3.5, index=2.2, tail=1.6):
    """An FM bell: an inharmonic modulator whose depth fades with the note."""
    n = samples(dur + tail)
    env = decay_env(n, tail * 0.45)
    mod = index * decay_env(n, tail * 0.3) * osc(f * ratio, n)
    x = np.sin(2 * np.pi * phase_of(f, n) + mod)
    return vel * x * env


def music_box(f, dur, vel, rng):
    tine = bell(f, dur, vel, rng, ratio=5.0, index=0.8, tail=0.9)
    return 0.8 * tine + 0.2 * _fit(pluck(f * 2, dur, vel, rng), len(tine))


# Instruments with a `part_filter` are filtered once over the whole part rather than note by
# note (the same sound, since the filters are linear, and far quicker).

def pad(f, dur, vel, rng, voices=3):
    """Soft detuned saws, filtered, with a slow swell."""
    n = samples(dur + 0.5)
    x = sum(osc(f * (1 + d), n, "saw") for d in np.linspace(-0.006, 0.006, voices)) / voices
    return vel * x * adsr(n, 0.25, 0.3, 0.8, 0.5, hold=max(0.0, dur - 0.55))


pad.part_filter = lp(1800)


def strings(f, dur, vel, rng):
    n = samples(dur + 0.6)
    vib = 1 + 0.004 * np.sin(2 * np.pi * 5.2 * np.arange(n) / RATE)
    x = sum(osc(f * vib * (1 + d), n, "saw") for d in (-0.004, 0.0, 0.005)) / 3
    return vel * x * adsr(n, 0.18, 0.2, 0.85, 0.6, hold=max(0.0, dur - 0.38))


strings.part_filter = lp(2400)


def flute(f, dur, vel, rng):
    n = samples(dur + 0.15)
    t = np.arange(n) / RATE
    vib = 1 + 0.006 * np.sin(2 * np.pi * 5.0 * t) * np.clip(t / 0.3, 0, 1)
    x = osc(f * vib, n) + 0.18 * osc(f * 2 * vib, n) + 0.05 * lowpass(noise(n, rng), 3000)
    return vel * x * adsr(n, 0.04, 0.1, 0.8, 0.12, hold=max(0.0, dur - 0.14))


def lead(f, dur, vel, rng):
    """A soft square lead with a little vibrato."""
    n = samples(dur + 0.1)
    t = np.arange(n) / RATE
    vib = 1 + 0.005 * np.sin(2 * np.pi * 6.0 * t) * np.clip((t - 0.15) / 0.2, 0, 1)
    x = osc(f * vib, n, "square")
    return vel * 0.7 * x * adsr(n, 0.01, 0.12, 0.6, 0.08, hold=max(0.0, dur - 0.13))


lead.part_filter = lp(2600)


def brass(f, dur, vel, rng):
    n = samples(dur + 0.2)
    t = np.arange(n) / RATE
    x = sum(osc(f * (1 + d), n, "saw") for d in (-0.003, 0.003)) / 2
    # The filter opens on the attack: mix a dark and a bright copy.
    dark, bright = lowpass(x, 900), lowpass(x, 3200)
    swell = np.clip(t / 0.08, 0, 1) * np.exp(-t / 0.5)
    return vel * (dark * (1 - swell) + bright * swell) * adsr(n, 0.03, 0.15, 0.75, 0.18, hold=max(0.0, dur - 0.2))


def piano(f, dur, vel, rng):
    n = samples(dur + 1.2)
    x = np.zeros(n)
    for k, a in enumerate((1.0, 0.45, 0.25, 0.12, 0.06), start=1):
        x += a * osc(f * k * (1 + 0.0004 * k * k), n) * decay_env(n, 1.2 / k ** 0.7)
    return vel * 0.7 * x * adsr(n, 0.003, 0.05, 1.0, 0.3, hold=dur + 0.8)


def bass(f, dur, vel, rng):
    n = samples(dur + 0.08)
    x = osc(f, n) + 0.3 * osc(f, n, "tri") + 0.1 * osc(f * 2, n)
    return vel * x * adsr(n, 0.005, 0.2, 0.7, 0.06, hold=max(0.0, dur - 0.21))


def pizz(f, dur, vel, rng):
    n = samples(0.5)
    return vel * (osc(f, n, "tri") * 0.8 + 0.3 * osc(f * 2, n)) * decay_env(n, 0.12)


def choir(f, dur, vel, rng):
    """An 'ah' pad: saws through two vowel bands."""
    n = samples(dur + 0.5)
    x = sum(osc(f * (1 + d), n, "saw") for d in (-0.005, 0.0, 0.006)) / 3
    return vel * 1.6 * x * adsr(n, 0.3, 0.3, 0.8, 0.5, hold=max(0.0, dur - 0.6))


choir.part_filter = lambda f: 0.6 * bp(600, 1100)(f) + 0.4 * bp(1000, 1500)(f) + 0.3 * lp(500)(f)


# ---- Drums -----------------------------------------------------------------------------------

def kick(vel, rng):
    n = samples(0.35)
    f = 50 + 110 * np.exp(-np.arange(n) / RATE / 0.03)
    return vel * osc(f, n) * decay_env(n, 0.12)


def snare(vel, rng):
    n = samples(0.25)
    body = osc(190, n) * decay_env(n, 0.05)
    hiss = highpass(noise(n, rng), 1500) * decay_env(n, 0.08)
    return vel * (0.5 * body + 0.8 * hiss)


def hat(vel, rng, open_=False):
    n = samples(0.3 if open_ else 0.08)
    return vel * 0.5 * highpass(noise(n, rng), 7000) * decay_env(n, 0.12 if open_ else 0.025)


def shaker(vel, rng):
    n = samples(0.1)
    env = np.sin(np.linspace(0, np.pi, n)) ** 2
    return vel * 0.4 * bandpass(noise(n, rng), 4000, 9000) * env


def jingle(vel, rng):
    """Sleigh bells: a cluster of tiny high bells."""
    n = samples(0.35)
    x = np.zeros(n)
    for k in range(6):
        start = samples(rng.uniform(0, 0.03))
        f = rng.uniform(5000, 8000)
        m = n - start
        x[start:] += osc(f, m) * decay_env(m, 0.06)
    return vel * 0.3 * (x + 0.5 * highpass(noise(n, rng), 6000) * decay_env(n, 0.05))


def timpani(vel, rng, f=65.0):
    n = samples(1.2)
    x = osc(f, n) + 0.5 * osc(f * 1.5, n) * decay_env(n, 0.3) + 0.3 * lowpass(noise(n, rng), 400) * decay_env(n, 0.05)
    return vel * x * decay_env(n, 0.5)


def chirp(vel, rng, f0=None):
    """One bird call: a quick whistled sweep with a trill."""
    f0 = f0 or rng.uniform(2600, 4200)
    n = samples(rng.uniform(0.08, 0.16))
    t = np.linspace(0, 1, n)
    f = f0 * (1 + 0.35 * np.sin(np.pi * t) * (1 if rng.random() < 0.5 else -1)) * (1 + 0.05 * np.sin(2 * np.pi * 30 * t))
    env = np.sin(np.pi * t) ** 1.5
    return vel * osc(f, n) * env


# ---- Sequencing ----------------------------------------------------------------------------------

class Loop:
    """A stereo buffer of exactly `bars` bars; whatever rings past the end wraps to the start, so
    the loop is seamless."""

    def __init__(self, bpm, bars, beats_per_bar=4):
        self.bpm, self.bars, self.bpb = bpm, bars, beats_per_bar
        self.beat = 60.0 / bpm
        self.n = samples(bars * beats_per_bar * self.beat)
        self.buf = np.zeros((self.n, 2))

    def add(self, at_beat, sound, pan=0.0, gain=1.0):
        start = samples(at_beat * self.beat) % self.n
        left, right = math.cos((pan + 1) * math.pi / 4), math.sin((pan + 1) * math.pi / 4)
        pos = 0
        while pos < len(sound):
            k = min(len(sound) - pos, self.n - start)
            seg = sound[pos:pos + k] * gain
            self.buf[start:start + k, 0] += seg * left * 1.41421356
            self.buf[start:start + k, 1] += seg * right * 1.41421356
            pos += k
            start = 0

    def notes(self, instrument, events, rng, pan=0.0, gain=1.0, octave=0):
        """events: (beat, beats, midi, velocity) tuples."""
        part = self if not hasattr(instrument, "part_filter") else Loop(self.bpm, self.bars, self.bpb)
        for beat, length, midi, vel in events:
            part.add(beat, instrument(hz(midi + 12 * octave), length * self.beat, vel, rng), pan, gain)
        if part is not self:
            self.buf += wrapped(part.buf, lambda x: filtered(x, instrument.part_filter))

    def hits(self, drum, beats, rng, gain=1.0, pan=0.0, variants=4):
        """A drum struck on the given beats; a few takes of it are made and used in turn, with
        slightly different strengths."""
        takes = [drum(1.0, rng) for _ in range(variants)]
        for i, beat in enumerate(beats):
            self.add(beat, takes[i % variants] * gain * (0.85 + 0.15 * rng.random()), pan)

    def reverb(self, rng, seconds=1.6, wet=0.25):
        """A soft hall: convolution with decaying noise, circular so the tail wraps round."""
        n = samples(seconds)
        ir = rng.uniform(-1, 1, (n, 2)) * np.exp(-np.arange(n) / RATE / (seconds / 5))[:, None]
        ir = lowpass(ir, 5000)
        ir /= np.sqrt(np.sum(ir ** 2, axis=0))
        m = fast_length(self.n + n)
        full = np.fft.irfft(np.fft.rfft(self.buf, n=m, axis=0) * np.fft.rfft(ir, n=m, axis=0), n=m, axis=0)
        wetsig = full[:self.n].copy()
        tail = full[self.n:self.n + n - 1]
        for start in range(0, len(tail), self.n):  # fold the tail round to the loop's start
            piece = tail[start:start + self.n]
            wetsig[:len(piece)] += piece
        self.buf = self.buf + wet * wetsig
        return self

    def length(self):
        return self.n / RATE


def wrapped(x, process):
    """process(x) for a loop: what rings past the end (a filter's tail) comes in at the start."""
    m = samples(0.1)
    padded = np.concatenate([x, np.zeros((m,) + x.shape[1:])])
    y = process(padded)
    out = y[:len(x)].copy()
    out[:m] += y[len(x):]
    return out


# ---- Level and files -------------------------------------------------------------------------------

def loudness(x):
    """The loudest 50 ms RMS of a sound, a plain measure of how loud it feels."""
    mono = x if x.ndim == 1 else x.mean(axis=1)
    w = samples(0.05)
    if len(mono) <= w:
        return float(np.sqrt(np.mean(mono ** 2)))
    sq = np.concatenate([[0.0], np.cumsum(mono ** 2)])
    return float(np.sqrt(np.max(sq[w:] - sq[:-w]) / w))


def level(x, loud_db, peak_db):
    """Scales a sound to the given loudness, then limits its peaks softly below peak_db."""
    x = x * (10 ** (loud_db / 20) / max(loudness(x), 1e-9))
    ceiling = 10 ** (peak_db / 20)
    knee = ceiling * 0.7
    a = np.abs(x)
    over = a > knee
    if np.any(over):
        squeezed = knee + (ceiling - knee) * np.tanh((a[over] - knee) / (ceiling - knee))
        x[over] = np.sign(x[over]) * squeezed
    return x


def fade_edges(x, fade_in=0.002, fade_out=0.01):
    """Ramps that keep a one-shot sound from clicking at its ends."""
    x = x.copy()
    a, b = samples(fade_in), samples(fade_out)
    if a > 0:
        x[:a] *= np.linspace(0, 1, a)[(slice(None),) + (None,) * (x.ndim - 1)]
    if b > 0:
        x[-b:] *= np.linspace(1, 0, b)[(slice(None),) + (None,) * (x.ndim - 1)]
    return x


def pcm16(x):
    return np.clip(np.round(x * 32767), -32768, 32767).astype("<i2")


def write_wave(path, x):
    """16-bit PCM WAVE, mono or stereo, 44.1 kHz."""
    channels = 1 if x.ndim == 1 else x.shape[1]
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm16(x).tobytes())


def write_mp3(path, x, bitrate):
    """MP3 through lame: 44.1 kHz, mono or joint stereo, constant bit rate."""
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.wav")
        write_wave(src, x)
        mode = "m" if x.ndim == 1 else "j"
        subprocess.run(["lame", "--quiet", "--noreplaygain", "-m", mode, "-b", str(bitrate), "--resample", "44.1",
                        src, path], check=True)
