#!/usr/bin/env python3
"""Writes a few well-formed state blocks and preset files as starting inputs for the fuzzers."""
import math
import os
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
    for name, content in seeds.items():
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "fuzz-seeds")
