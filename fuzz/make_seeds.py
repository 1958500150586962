#!/usr/bin/env python3
"""Writes the small valid seed files of fuzz/corpus/<target>/.

The seeds are committed; run this again only to change them:
    python3 fuzz/make_seeds.py
"""
import math
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def chunk(tag, body):
    pad = b"\0" if len(body) % 2 else b""
    return tag + struct.pack("<I", len(body)) + body + pad


def wav(channels, bits, rate, samples, extra=b"", fmt_extra=None, riff=b"RIFF", wave=b"WAVE"):
    width = (bits + 7) // 8
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * width, channels * width, bits)
    if fmt_extra is not None:
        fmt += struct.pack("<H", len(fmt_extra)) + fmt_extra
    if bits == 8:
        data = bytes((s + 128) & 0xFF for s in samples)
    else:
        data = b"".join(struct.pack("<h", s) for s in samples)
    body = wave + chunk(b"fmt ", fmt) + extra + chunk(b"data", data)
    return riff + struct.pack("<I", len(body)) + body


def wav_seeds():
    tone = [int(8000 * math.sin(i * 0.3)) for i in range(32)]
    put("wav_fuzz", "stereo16.wav", wav(2, 16, 44100, tone))
    put("wav_fuzz", "mono8.wav", wav(1, 8, 11025, [v // 256 for v in tone]))
    put("wav_fuzz", "odd_chunk.wav", wav(1, 16, 22050, tone[:8], extra=chunk(b"LIST", b"INFOabc")))
    # The 58-byte header the library writes: fmt of 18 bytes and a fact chunk.
    put("wav_fuzz", "header58.wav", wav(2, 16, 48000, tone[:8], fmt_extra=b"",
                                        extra=chunk(b"fact", struct.pack("<I", 4))))
    put("wav_fuzz", "lowercase_ids.wav", wav(1, 16, 8000, tone[:4], riff=b"riff", wave=b"wave"))
    put("wav_fuzz", "six_channels.wav", wav(6, 16, 44100, tone[:30]))
    put("wav_fuzz", "24bit.wav", wav(2, 24, 44100, []) )


CLSID = bytes([0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
               0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46])


def lnk(id_list=False, base=None, suffix=b"", name=None, relative=None, unicode=False):
    flags = (1 if id_list else 0) | (2 if base is not None else 0) | (4 if name else 0) \
        | (8 if relative else 0) | (0x80 if unicode else 0)
    b = struct.pack("<I", 0x4C) + CLSID + struct.pack("<II", flags, 0x20) + b"\0" * 24
    b += struct.pack("<IIIHHII", 1234, 0, 1, 0, 0, 0, 0)
    if id_list:
        items = struct.pack("<H", 6) + b"\x1f\x50\xaa\xbb" + struct.pack("<H", 0)
        b += struct.pack("<H", len(items)) + items
    if base is not None:
        volume = struct.pack("<IIII", 0x11, 3, 0x12345678, 0x10) + b"\0"
        base_at = 0x1C + len(volume)
        suffix_at = base_at + len(base) + 1
        total = suffix_at + len(suffix) + 1
        b += struct.pack("<IIIIIII", total, 0x1C, 1, 0x1C, base_at, 0, suffix_at)
        b += volume + base + b"\0" + suffix + b"\0"

    def string(s):
        if unicode:
            return struct.pack("<H", len(s)) + s.decode("ascii").encode("utf-16-le")
        return struct.pack("<H", len(s)) + s

    if name:
        b += string(name)
    if relative:
        b += string(relative)
    return b


def lnk_seeds():
    put("lnk_fuzz", "relative.lnk", lnk(relative=b".\\music\\take1.wav"))
    put("lnk_fuzz", "relative_unicode.lnk", lnk(name=b"a take", relative=b"..\\take2.wav", unicode=True))
    put("lnk_fuzz", "local_base.lnk", lnk(id_list=True, base=b"/tmp/", suffix=b"take3.wav"))
    put("lnk_fuzz", "everything.lnk", lnk(id_list=True, base=b"C:\\audio", suffix=b"x.wav",
                                         name=b"n", relative=b"x.wav", unicode=True))


def tvq_seeds():
    rng = random.Random(18)
    # rate code index, channel mode, bit rate, variant, hostile flag; then bits.
    for name, head in [("44k_stereo_80", bytes([3, 1, 80, 0, 0])),
                       ("22k_mono_32", bytes([2, 0, 32, 0, 0])),
                       ("11k_mono_8", bytes([1, 0, 8, 0, 0])),
                       ("48k_stereo_192", bytes([4, 1, 192, 1, 0])),
                       ("44k_stereo_80_hostile", bytes([3, 1, 80, 0, 1]))]:
        put("tvq_fuzz", name, head + bytes(rng.randrange(256) for _ in range(600)))


def tarrow_seeds():
    # model digit, device type, record flags, track; then the transport's answers
    # (mostly zeros: every command succeeds with empty replies).
    put("tarrow_fuzz", "model8_quiet", b"8\x05\x00\x01" + bytes(256))
    put("tarrow_fuzz", "model0_flags", b"0\x05\x07\x02" + bytes(256))
    rng = random.Random(5)
    put("tarrow_fuzz", "model4_noisy", b"4\x05\x03\x01" + bytes(rng.randrange(256) for _ in range(1024)))


if __name__ == "__main__":
    wav_seeds()
    lnk_seeds()
    tvq_seeds()
    tarrow_seeds()
