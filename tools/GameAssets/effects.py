"""The game's sound effects, one routine each; every routine returns mono samples at 44.1 kHz."""

import numpy as np

from synth import (RATE, bandpass, bell, decay_env, highpass, hz, lowpass, noise, osc, samples, adsr)


def land(rng):
    """A piece lands: a short woody knock."""
    n = samples(0.14)
    f = 150 + 120 * np.exp(-np.arange(n) / RATE / 0.012)
    body = osc(f, n) * decay_env(n, 0.035)
    click = bandpass(noise(n, rng), 1500, 5000) * decay_env(n, 0.006)
    return body + 0.5 * click


def pop(rng):
    """A bright pop (loaded by the game, never played)."""
    n = samples(0.16)
    f = np.linspace(500, 1100, n)
    return osc(f, n) * decay_env(n, 0.045) + 0.2 * osc(f * 2, n) * decay_env(n, 0.02)


def freeze(rng):
    """Ice forms or melts: a glassy shimmer falling through high bells."""
    n = samples(0.85)
    x = np.zeros(n)
    for k in range(12):
        start = samples(k * 0.045)
        f = hz(100 - k * 1.5 + rng.uniform(-0.3, 0.3))
        tone = bell(f, 0.05, 1.0, rng, ratio=2.76, index=1.2, tail=0.35)
        m = min(len(tone), n - start)
        x[start:start + m] += tone[:m] * (1 - k / 16)
    hiss = highpass(noise(n, rng), 6000) * decay_env(n, 0.25)
    return x + 0.15 * hiss


def cursor(rng):
    """The title cursor moves: a quick soft blip."""
    n = samples(0.08)
    f = np.where(np.arange(n) < n // 2, 880.0, 1320.0)
    return lowpass(osc(f, n, "square"), 3500) * adsr(n, 0.002, 0.03, 0.6, 0.02)


def vanish(rng):
    """A frozen hero is gone: a descending puff."""
    n = samples(0.6)
    f = 900 * np.exp(-np.arange(n) / RATE / 0.25)
    tone = np.sin(2 * np.pi * np.cumsum(f) / RATE + 1.5 * osc(f * 1.41, n)) * decay_env(n, 0.18)
    puff = bandpass(noise(n, rng), 400, 2500) * decay_env(n, 0.12)
    return tone + 0.6 * puff


def munch(step):
    """A nut is eaten: a springy 'boing', a semitone higher for every step of the combo."""
    def sound(rng):
        n = samples(0.26)
        base = hz(72 + step)
        t = np.arange(n) / RATE
        f = base * (1 + 0.25 * np.exp(-t / 0.04)) * (1 + 0.02 * np.sin(2 * np.pi * 18 * t))
        return (osc(f, n) + 0.3 * osc(f * 2, n) * decay_env(n, 0.05)) * decay_env(n, 0.09)
    sound.__name__ = "munch_%d" % step
    return sound


def kiss(rng):
    """Two heroes greet: a little 'chu'."""
    n = samples(0.22)
    t = np.arange(n) / RATE
    burst = bandpass(noise(n, rng), 2500, 7000) * decay_env(n, 0.02)
    f = 1400 + 1800 * t / t[-1]
    tweet = osc(f, n) * np.sin(np.pi * np.clip(t / 0.12, 0, 1)) * (t < 0.12)
    return burst + 0.35 * tweet


def wood(rng):
    """A wood block (a landing sound the game keeps but does not play)."""
    n = samples(0.18)
    return (osc(620, n) + 0.5 * osc(1720, n)) * decay_env(n, 0.03) + 0.3 * bandpass(noise(n, rng), 1000, 4000) * decay_env(n, 0.004)


def beep(rng):
    """A clear 'pi' (a landing sound the game keeps but does not play)."""
    n = samples(0.12)
    return osc(2093.0, n) * adsr(n, 0.003, 0.03, 0.7, 0.04)


def squeak(rng):
    """A tiny squirrel voice (a landing sound the game keeps but does not play)."""
    n = samples(0.24)
    t = np.arange(n) / RATE
    f = 1100 + 700 * np.sin(np.pi * t / t[-1]) + 60 * np.sin(2 * np.pi * 28 * t)
    x = osc(f, n, "saw")
    x = 0.7 * bandpass(x, 900, 1600) + 0.5 * bandpass(x, 2300, 3200)
    return x * np.clip(np.sin(np.pi * t / t[-1]), 0, 1) ** 0.8


def season_change(rng):
    """The season turns: a rising, sparkling arpeggio."""
    n = samples(0.9)
    x = np.zeros(n)
    for k, m in enumerate((72, 76, 79, 84, 88)):
        start = samples(k * 0.09)
        m_n = n - start
        tone = (osc(hz(m), m_n, "tri") + 0.3 * osc(hz(m) * 2, m_n)) * decay_env(m_n, 0.22)
        x[start:] += tone
    return x


def fanfare(rng):
    """The game starts: a short brassy 'ta-ta-taaa' as long as the start slide (1.5 s)."""
    from synth import brass
    n = samples(1.5)
    x = np.zeros(n)
    for at, dur, chord in ((0.0, 0.14, (67, 71, 74)), (0.18, 0.14, (67, 71, 74)), (0.36, 1.0, (72, 76, 79, 84))):
        start = samples(at)
        for m in chord:
            tone = brass(hz(m), dur, 1.0, rng)
            k = min(len(tone), n - start)
            x[start:start + k] += tone[:k]
    tail = samples(0.25)
    x[-tail:] *= np.linspace(1, 0, tail)
    return x
