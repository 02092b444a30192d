"""The game's music: eleven loops of whole bars, one mood each, composed here from a key, a chord
progression and a few parts. Each routine returns stereo samples that loop without a seam."""

import numpy as np

import synth as Y

MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]


class Song:
    """Key, scale and one chord (a scale degree, 0 = tonic) per bar."""

    def __init__(self, key, scale, progression):
        self.key, self.scale, self.progression = key, scale, progression

    def note(self, degree, octave=0):
        """The midi note of a scale degree (any integer; 7 is the tonic an octave up)."""
        o, d = divmod(degree, 7)
        return self.key + 12 * (o + octave) + self.scale[d]

    def chord(self, bar, size=3):
        root = self.progression[bar % len(self.progression)]
        return [root + 2 * i for i in range(size)]  # degrees of a stacked-thirds chord

    def chord_notes(self, bar, octave=0, size=3):
        return [self.note(d, octave) for d in self.chord(bar, size)]


def melody(song, rng, bars, rhythms, octave=1, span=(0, 9), vel=0.8):
    """A tune of two-bar phrases, A B A C: notes walk the scale and land on chord tones on the
    strong beats, so they fit the progression."""
    phrases = {}
    events = []
    degree = song.chord(0)[0] + 7 * 0
    form = "ABAC"
    for bar in range(bars):
        phrase = form[(bar // 2) % len(form)]
        half = bar % 2
        key = (phrase, half)
        if key not in phrases:
            pattern = rhythms[rng.integers(len(rhythms))]
            steps = [int(rng.choice([-2, -1, -1, 1, 1, 2, 0, 3, -3])) for _ in pattern]
            phrases[key] = (pattern, steps)
        pattern, steps = phrases[key]
        chord = song.chord(bar)
        for (beat, length), step in zip(pattern, steps):
            degree = int(np.clip(degree + step, span[0], span[1]))
            if beat in (0, 2) or length >= 2:
                degree = _nearest_chord_tone(degree, chord)
            events.append((bar * 4 + beat, length, song.note(degree, octave), vel * (1.0 if beat == 0 else 0.85)))
    return events


def _nearest_chord_tone(degree, chord):
    tones = [c + 7 * o for c in chord for o in range(-1, 3)]
    return min(tones, key=lambda t: (abs(t - degree), t))


def bass_line(song, bars, pattern, octave=-1, vel=0.9):
    """pattern: (beat, beats, which chord tone: 0 root, 1 third, 2 fifth, 3 octave)."""
    events = []
    for bar in range(bars):
        chord = song.chord(bar)
        for beat, length, tone in pattern:
            d = chord[0] + 7 if tone == 3 else chord[tone]
            events.append((bar * 4 + beat, length, song.note(d, octave), vel))
    return events


def chords(song, bars, beats, octave=0, vel=0.5, size=3, length=None):
    events = []
    for bar in range(bars):
        for beat in beats:
            for m in song.chord_notes(bar, octave, size):
                events.append((bar * 4 + beat, length or (4 / len(beats)), m, vel))
    return events


def arpeggio(song, bars, step, order, octave=0, vel=0.5):
    events = []
    per_bar = int(round(4 / step))
    for bar in range(bars):
        notes = song.chord_notes(bar, octave, 3) + [song.chord_notes(bar, octave + 1, 1)[0]]
        for i in range(per_bar):
            events.append((bar * 4 + i * step, step, notes[order[i % len(order)]], vel))
    return events


def drums(loop, rng, bars, pattern, gain=1.0):
    """pattern: {drum: [beats in the bar]}, played in every bar."""
    for drum, beats in pattern.items():
        every = [bar * loop.bpb + b for bar in range(bars) for b in beats]
        loop.hits(drum, every, rng, gain, pan=0.0 if drum in (Y.kick, Y.snare) else 0.2)


EIGHTHS = [i * 0.5 for i in range(8)]
BRIGHT_RHYTHMS = [
    [(0, 1), (1, 0.5), (1.5, 0.5), (2, 1), (3, 1)],
    [(0, 0.5), (0.5, 0.5), (1, 1), (2, 1.5), (3.5, 0.5)],
    [(0, 1.5), (1.5, 0.5), (2, 0.5), (2.5, 0.5), (3, 1)],
    [(0, 1), (1, 1), (2, 2)],
]
SLOW_RHYTHMS = [
    [(0, 2), (2, 1), (3, 1)],
    [(0, 1.5), (1.5, 0.5), (2, 2)],
    [(0, 3), (3, 1)],
    [(0, 1), (1, 1), (2, 2)],
]


def _finish(loop, rng, wet=0.22, seconds=1.6):
    loop.reverb(rng, seconds, wet)
    return loop.buf


def play02(rng):
    """Year one: bright and bouncy (marimba, pizzicato, light drums)."""
    song = Song(62, MAJOR, [0, 4, 5, 3])
    bars = 16
    loop = Y.Loop(128, bars)
    loop.notes(Y.pluck, melody(song, rng, bars, BRIGHT_RHYTHMS), rng, pan=0.1, gain=0.9)
    loop.notes(Y.pizz, bass_line(song, bars, [(0, 1, 0), (1, 1, 2), (2, 1, 3), (3, 1, 2)]), rng, gain=0.8)
    loop.notes(Y.strings, chords(song, bars, [0], vel=0.18, length=4), rng, pan=-0.3)
    drums(loop, rng, bars, {Y.kick: [0, 2], Y.snare: [1, 3], Y.shaker: EIGHTHS}, 0.7)
    return _finish(loop, rng)


def play01(rng):
    """Year two: bright and lilting (flute over piano)."""
    song = Song(55, MAJOR, [0, 3, 4, 0, 5, 1, 4, 0, 0, 3, 1, 4])
    bars = 12
    loop = Y.Loop(116, bars)
    loop.notes(Y.flute, melody(song, rng, bars, BRIGHT_RHYTHMS, octave=2), rng, pan=0.15, gain=0.7)
    loop.notes(Y.piano, arpeggio(song, bars, 0.5, [0, 1, 2, 1, 3, 1, 2, 1], octave=0, vel=0.35), rng, pan=-0.2)
    loop.notes(Y.bass, bass_line(song, bars, [(0, 1.5, 0), (1.5, 0.5, 0), (2, 2, 2)]), rng, gain=0.8)
    drums(loop, rng, bars, {Y.kick: [0, 2.5], Y.hat: EIGHTHS, Y.snare: [1, 3]}, 0.5)
    return _finish(loop, rng)


def green_sky(rng):
    """Year three: bright and quick (square lead, sixteenth arpeggios, full drums)."""
    song = Song(57, MAJOR, [0, 5, 3, 4])
    bars = 16
    loop = Y.Loop(140, bars)
    loop.notes(Y.lead, melody(song, rng, bars, BRIGHT_RHYTHMS, octave=1), rng, pan=0.1, gain=0.7)
    loop.notes(Y.pluck, arpeggio(song, bars, 0.25, [0, 1, 2, 3, 2, 1], octave=1, vel=0.3), rng, pan=-0.35)
    loop.notes(Y.bass, bass_line(song, bars, [(b, 0.5, 0 if b % 2 == 0 else 3) for b in EIGHTHS]), rng, gain=0.7)
    drums(loop, rng, bars, {Y.kick: [0, 1, 2, 3], Y.snare: [1, 3], Y.hat: EIGHTHS}, 0.7)
    return _finish(loop, rng, wet=0.18)


def xmas(rng):
    """Year four, deep winter: bells and sleigh bells."""
    song = Song(65, MAJOR, [0, 3, 0, 4, 0, 3, 1, 4, 5, 3, 4, 0])
    bars = 12
    loop = Y.Loop(104, bars)
    loop.notes(Y.bell, melody(song, rng, bars, BRIGHT_RHYTHMS, octave=1), rng, pan=0.1, gain=0.6)
    loop.notes(Y.pizz, bass_line(song, bars, [(0, 1, 0), (2, 1, 2)]), rng, gain=0.8)
    loop.notes(Y.pad, chords(song, bars, [0], vel=0.25, length=4), rng, pan=-0.2)
    drums(loop, rng, bars, {Y.jingle: [0, 1, 2, 3, 3.5], Y.kick: [0, 2]}, 0.6)
    return _finish(loop, rng, wet=0.3, seconds=2.2)


def bird(rng):
    """The title: a calm morning with birdsong."""
    song = Song(64, MAJOR, [0, 3, 5, 4])
    bars = 8
    loop = Y.Loop(80, bars)
    loop.notes(Y.pad, chords(song, bars, [0], vel=0.3, length=4), rng, pan=0.0)
    loop.notes(Y.music_box, melody(song, rng, bars, SLOW_RHYTHMS, octave=2, vel=0.5), rng, pan=0.2)
    for _ in range(46):
        beat = rng.uniform(0, bars * 4)
        call = rng.uniform(2600, 4200)
        for k in range(int(rng.integers(2, 5))):
            loop.add(beat + k * 0.18, Y.chirp(0.35, rng, call * (1 + 0.05 * k)), pan=float(rng.uniform(-0.8, 0.8)))
    return _finish(loop, rng, wet=0.3, seconds=2.0)


def gameover(rng):
    """Game over: slow and sad (piano over a low pad)."""
    song = Song(50, MINOR, [0, 5, 3, 4, 0, 5, 6, 4])
    bars = 8
    loop = Y.Loop(72, bars)
    loop.notes(Y.piano, melody(song, rng, bars, SLOW_RHYTHMS, octave=1, vel=0.6), rng, pan=0.1)
    loop.notes(Y.pad, chords(song, bars, [0], vel=0.28, length=4, octave=0), rng)
    loop.notes(Y.bass, bass_line(song, bars, [(0, 4, 0)]), rng, gain=0.5)
    return _finish(loop, rng, wet=0.35, seconds=2.4)


def end_times(rng):
    """The story's long winter: dark (low choir, timpani, a tolling bell)."""
    song = Song(48, MINOR, [0, 0, 5, 4, 0, 0, 3, 4])
    bars = 8
    loop = Y.Loop(72, bars)
    loop.notes(Y.choir, chords(song, bars, [0], vel=0.45, length=4), rng)
    loop.notes(Y.strings, bass_line(song, bars, [(0, 2, 0), (2, 2, 2)], octave=-1, vel=0.5), rng)
    loop.hits(Y.timpani, [bar * 4 for bar in range(bars)], rng, 0.9)
    loop.hits(Y.timpani, [bar * 4 + b for bar in range(1, bars, 2) for b in (2.5, 3)], rng, 0.55)
    toll = Y.bell(Y.hz(60), 2.0, 0.35, rng, ratio=2.4, index=3.0, tail=2.5)
    for bar in range(bars):
        loop.add(bar * 4, toll, 0.3)
    return _finish(loop, rng, wet=0.35, seconds=2.8)


def true_end_warm(rng):
    """The best ending begins: warm (strings, music box, piano)."""
    song = Song(53, MAJOR, [0, 2, 3, 4, 0, 5, 1, 4])
    bars = 8
    loop = Y.Loop(84, bars)
    loop.notes(Y.strings, chords(song, bars, [0], vel=0.3, length=4), rng, pan=-0.2)
    loop.notes(Y.music_box, melody(song, rng, bars, SLOW_RHYTHMS, octave=2, vel=0.6), rng, pan=0.2)
    loop.notes(Y.piano, arpeggio(song, bars, 1, [0, 2, 1, 2], octave=0, vel=0.35), rng)
    loop.notes(Y.bass, bass_line(song, bars, [(0, 4, 0)]), rng, gain=0.5)
    return _finish(loop, rng, wet=0.3, seconds=2.2)


def true_end_triumph(rng):
    """The best ending's second half: triumphant (brass, timpani, snare)."""
    song = Song(60, MAJOR, [0, 4, 5, 3, 0, 4, 3, 4, 5, 3, 4, 0])
    bars = 12
    loop = Y.Loop(112, bars)
    loop.notes(Y.brass, melody(song, rng, bars, BRIGHT_RHYTHMS, octave=1), rng, pan=0.1, gain=0.8)
    loop.notes(Y.strings, chords(song, bars, [0, 2], vel=0.25), rng, pan=-0.25)
    loop.notes(Y.bass, bass_line(song, bars, [(0, 1, 0), (1.5, 0.5, 0), (2, 1, 2), (3, 1, 3)]), rng, gain=0.8)
    for bar in range(bars):
        loop.add(bar * 4, Y.timpani(0.8, rng, f=Y.hz(song.note(song.chord(bar)[0], -2))), 0.0)
    drums(loop, rng, bars, {Y.snare: [1, 3, 3.5], Y.kick: [0, 2]}, 0.55)
    return _finish(loop, rng, wet=0.28, seconds=2.0)


def bad_end(rng):
    """The normal ending: bittersweet (piano over strings, minor turning to major)."""
    song = Song(57, MINOR, [0, 5, 2, 6, 0, 5, 3, 4])
    bars = 8
    loop = Y.Loop(76, bars)
    loop.notes(Y.piano, melody(song, rng, bars, SLOW_RHYTHMS, octave=1, vel=0.6), rng, pan=0.1)
    loop.notes(Y.strings, chords(song, bars, [0], vel=0.25, length=4), rng, pan=-0.2)
    loop.notes(Y.bass, bass_line(song, bars, [(0, 2, 0), (2, 2, 2)]), rng, gain=0.5)
    return _finish(loop, rng, wet=0.32, seconds=2.4)


def insistence(rng):
    """The clear sequence's music file: insistent (a driving ostinato that never lets go)."""
    song = Song(52, MINOR, [0, 0, 5, 6])
    bars = 16
    loop = Y.Loop(152, bars)
    ostinato = []
    for bar in range(bars):
        tones = song.chord_notes(bar, 1)
        for i in range(16):
            ostinato.append((bar * 4 + i * 0.25, 0.25, tones[[0, 0, 2, 0, 1, 0, 2, 1][i % 8]], 0.55))
    loop.notes(Y.pizz, ostinato, rng, pan=-0.2)
    loop.notes(Y.lead, melody(song, rng, bars, BRIGHT_RHYTHMS, octave=1, vel=0.6), rng, pan=0.2, gain=0.6)
    loop.notes(Y.bass, bass_line(song, bars, [(b, 0.5, 0) for b in EIGHTHS]), rng, gain=0.7)
    drums(loop, rng, bars, {Y.kick: [0, 1, 2, 3], Y.snare: [1, 3], Y.hat: EIGHTHS}, 0.7)
    return _finish(loop, rng, wet=0.15)
