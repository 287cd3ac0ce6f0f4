#!/usr/bin/env python3
"""Writes a few well-formed state blocks, preset files and audio files as starting inputs for the fuzzers."""
import math
import os
import re
import struct
import sys

PARAMETERS = [("adsrAttack", 0.011), ("adsrDecay", 0.201), ("adsrRelease", 0.501), ("adsrSustain", 1.0),
              ("autoEngage", 0.0), ("drywet", 0.8), ("effectAdsr", 0.0), ("engage", 1.0), ("formant", 0.5),
              ("grain", 0.3), ("latch", 1.0), ("midiMode", 0.0), ("morph", 0.37), ("phraseEngage", 0.0),
              ("pitch", -5.0), ("recLength", 5.0), ("recTrigger", 1.0), ("reverse", 0.0), ("rootNote", 48.0),
              ("scatter", 0.3)]


def document():
    children = "".join('<PARAM id="%s" value="%s"/>' % (i, repr(v)) for i, v in PARAMETERS)
    return ('<?xml version="1.0" encoding="UTF-8"?> <Parameters>%s</Parameters>' % children).encode()


def i32(v):
    return struct.pack("<i", v)


def samples(n, channels, seed):
    return b"".join(struct.pack("<f", math.sin(0.01 * i * (seed + 1) + c)) for c in range(channels) for i in range(n))


def record(n, channels, seed):
    return i32(0) if n == 0 else i32(n) + i32(channels) + samples(n, channels, seed)


def sine(n, channels, scale):
    return [[round(scale * math.sin(0.05 * i * (c + 1))) for i in range(n)] for c in range(channels)]


def wav(format_code, channels, bits, frames, extra=b"", after=b""):
    """A RIFF WAVE file; frames are the interleaved sample bytes, after the chunks that follow them."""
    fmt = struct.pack("<HHIIHH", format_code, channels, 44100, 44100 * channels * bits // 8, channels * bits // 8, bits)
    chunks = b"fmt " + struct.pack("<I", len(fmt + extra)) + fmt + extra + b"data" + struct.pack("<I", len(frames)) + frames
    chunks += after
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


def interleave(channels, pack):
    return b"".join(pack(channels[c][i]) for i in range(len(channels[0])) for c in range(len(channels)))


def aiff(channels, bits, frames, compression=None):
    """An AIFF file, or an AIFC file with the given compression type; frames are the sample bytes."""
    rate = b"\x40\x0e\xac\x44" + bytes(6)
    comm = struct.pack(">hIh", channels, len(frames) // (channels * bits // 8), bits) + rate
    form = b"AIFF"
    if compression is not None:
        comm += compression + b"\x00\x00"
        form = b"AIFC"
    ssnd = struct.pack(">II", 0, 0) + frames
    chunks = b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    return b"FORM" + struct.pack(">I", 4 + len(chunks)) + form + chunks


def crc(data, poly, width):
    top, mask, value = 1 << (width - 1), (1 << width) - 1, 0
    for byte in data:
        value ^= byte << (width - 8)
        for _ in range(8):
            value = ((value << 1) ^ poly) & mask if value & top else (value << 1) & mask
    return value


def flac(samples):
    """A mono 16-bit FLAC stream of one frame with a verbatim subframe."""
    n = len(samples)
    info = struct.pack(">HH", n, n) + bytes(6)
    info += ((44100 << 44) | (0 << 41) | (15 << 36) | n).to_bytes(8, "big") + bytes(16)
    header = bytes([0xFF, 0xF8, 0x60, 0x08, 0x00, n - 1])
    header += bytes([crc(header, 0x07, 8)])
    frame = header + b"\x02" + b"".join(struct.pack(">h", v) for v in samples)
    frame += struct.pack(">H", crc(frame, 0x8005, 16))
    return b"fLaC" + bytes([0x80, 0, 0, 34]) + info + frame


def mp3_fixture(name="mp3SineFixture"):
    """An MP3 file the import tests use, taken from its C array."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "processor", "Mp3SineFixture.h")
    with open(path) as f:
        text = f.read()
    array = text.split(name + "[] = {", 1)[1].split("};", 1)[0]
    return bytes(int(h, 16) for h in re.findall(r"0x([0-9a-fA-F]{2})", array))


def audio_seeds():
    pcm16 = sine(64, 2, 20000)
    pcm8 = sine(48, 1, 100)
    pcm24 = sine(40, 1, 4000000)
    floats = [[math.sin(0.05 * i) for i in range(32)], [1e17 if i == 3 else -0.5 for i in range(32)]]
    return {
        "import/pcm16.wav": wav(1, 2, 16, interleave(pcm16, lambda v: struct.pack("<h", v))),
        "import/pcm8.wav": wav(1, 1, 8, interleave(pcm8, lambda v: struct.pack("<B", v + 128))),
        "import/pcm24.wav": wav(1, 1, 24, interleave(pcm24, lambda v: struct.pack("<i", v)[:3])),
        "import/float.wav": wav(3, 2, 32, interleave(floats, lambda v: struct.pack("<f", v))),
        "import/extensible.wav": wav(0xFFFE, 2, 16, interleave(pcm16, lambda v: struct.pack("<h", v)),
                                     struct.pack("<HHI", 22, 16, 3) + struct.pack("<IHH", 1, 0, 0x10)
                                     + bytes([0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])),
        "import/pcm16.aiff": aiff(2, 16, interleave(pcm16, lambda v: struct.pack(">h", v))),
        "import/float-aifc.aiff": aiff(2, 32, interleave(floats, lambda v: struct.pack(">f", v)), b"fl32"),
        "import/verbatim.flac": flac(sine(64, 1, 12000)[0]),
        "import/sine.mp3": mp3_fixture(),
        "import/damaged.mp3": mp3_fixture("mp3DamagedFixture"),
        "import/pcm12.wav": wav(1, 1, 12, interleave(pcm16, lambda v: struct.pack("<h", v))),
        "import/double.wav": wav(3, 1, 64, interleave(floats[:1], lambda v: struct.pack("<d", v))),
        # a WAVE_FORMAT_EXTENSIBLE header declaring 30000 channels of every speaker
        "import/channels.wav": wav(0xFFFE, 30000, 16, bytes(64), struct.pack("<HHI", 22, 16, 0xFFFFFFFF)
                                   + struct.pack("<IHH", 1, 0, 0x10) + bytes([0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])),
        # a 'smpl' chunk after the data that declares 2 GB and 2^31 - 1 sample loops
        "import/loops.wav": wav(1, 1, 16, interleave(pcm8, lambda v: struct.pack("<h", v)), after=b"smpl"
                                + struct.pack("<I", 0x7FFFFFF0)
                                + struct.pack("<9I", 0, 0, 22675, 60, 0, 0, 0, 0x7FFFFFFF, 0) + bytes(24)),
    }


def main(out):
    xml = document()
    seeds = {
        "state/fresh": i32(len(xml)) + xml + i32(540) + i32(600) + i32(0) + record(0, 2, 0) * 3,
        "state/slots": i32(len(xml)) + xml + i32(700) + i32(800) + i32(1)
                       + record(100, 2, 1) + record(0, 2, 0) + record(50, 1, 3),
        "preset/bare": i32(len(xml)) + xml + i32(0),
        "preset/donor": i32(len(xml)) + xml + record(64, 2, 5),
        "preset/mono": i32(len(xml)) + xml + record(40, 1, 6),
    }
    seeds.update(audio_seeds())
    for name, content in seeds.items():
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "fuzz-seeds")
