#!/usr/bin/env python3
"""Writes the MIDI pieces of the codec's quality bench (standard MIDI files,
format 0), for rendering with a SoundFont of recorded instruments.

  make_midi.py DIR    writes DIR/harp.mid and DIR/band.mid
"""
import os
import struct
import sys


def var_len(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def smf(events, division=480):
    """events: (tick, bytes); returns the file's bytes."""
    events = sorted(events, key=lambda e: (e[0], (e[1][0] & 0xF0) == 0x90))
    track, last = b"", 0
    for tick, data in events:
        track += var_len(tick - last) + data
        last = tick
    track += var_len(0) + b"\xff\x2f\x00"
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, division) + b"MTrk" + struct.pack(">I", len(track)) + track)


def note(events, ch, start, length, key, vel):
    events.append((start, bytes([0x90 | ch, key, vel])))
    events.append((start + length, bytes([0x80 | ch, key, 0])))


def tempo(events, bpm):
    us = int(60_000_000 / bpm)
    events.append((0, b"\xff\x51\x03" + us.to_bytes(3, "big")))


def program(events, ch, prog):
    events.append((0, bytes([0xC0 | ch, prog])))


Q = 480  # ticks per quarter note
CHORDS = [(57, [0, 3, 7]), (53, [0, 4, 7]), (48, [0, 4, 7]), (55, [0, 4, 7]),
          (57, [0, 3, 7]), (50, [0, 3, 7]), (52, [0, 4, 7]), (57, [0, 3, 7])]


def harp():
    """Rising and falling arpeggios over four octaves, a melody above them."""
    ev = []
    tempo(ev, 84)
    program(ev, 0, 46)  # orchestral harp
    t = 0
    for root, shape in CHORDS * 2:
        keys = [root - 12 + o * 12 + i for o in range(4) for i in shape]
        run = keys + keys[-2:0:-1]
        for k, key in enumerate(run):
            note(ev, 0, t + k * Q // 4, Q * 2, key, 70 + (k * 7) % 30)
        note(ev, 0, t, Q * 4, root + 24 + shape[-1], 100)
        t += len(run) * Q // 4
    return smf(ev)


def band():
    """Piano chords, strings, a bass line and a drum kit."""
    ev = []
    tempo(ev, 112)
    program(ev, 0, 0)  # piano
    program(ev, 1, 48)  # strings
    program(ev, 2, 33)  # finger bass
    t = 0
    for root, shape in CHORDS * 2:
        bar = 4 * Q
        for beat in range(4):
            for i in shape:
                note(ev, 0, t + beat * Q, Q - 40, root + 12 + i, 80 if beat % 2 == 0 else 64)
            note(ev, 2, t + beat * Q, Q // 2, root - 12 + (7 if beat == 2 else 0), 100)
            note(ev, 9, t + beat * Q, Q // 2, 36 if beat % 2 == 0 else 38, 110)  # kick, snare
            for e in range(2):
                note(ev, 9, t + beat * Q + e * Q // 2, Q // 4, 42, 70)  # closed hi-hat
        note(ev, 9, t, Q, 49, 80)  # crash on the bar
        for i in shape:
            note(ev, 1, t, bar, root + i, 60)
        t += bar
    return smf(ev)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    for name, data in (("harp.mid", harp()), ("band.mid", band())):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
