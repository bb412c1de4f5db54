#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Checks a recording (raw s16le, CHANNELS at RATE) for tones: each TONE is
# CHANNEL:FREQUENCY:DECODED:DECODED_RATE:DECODED_CHANNELS:DECODED_CHANNEL, a tone the recording's
# channel must carry at the level it has in that channel of the decoded file (raw s16le), within
# 1 dB, and at its pitch (the level peaks at FREQUENCY, not 2 % either side). A tone with level
# "none" instead of a decoded file must be absent (below -60 dBFS).
#   tonelevels.py RECORDING RATE CHANNELS TONE...
import math
import struct
import sys


def samples(path, channels, channel):
    data = open(path, "rb").read()
    count = len(data) // 2
    values = struct.unpack(f"<{count}h", data[: count * 2])
    return values[channel::channels]


def middle(values):
    """The sounding part less a fifth at either end."""
    loud = [i for i, v in enumerate(values) if abs(v) > 100]
    if not loud:
        return []
    first, last = loud[0], loud[-1]
    margin = (last - first) // 5
    return values[first + margin : last - margin]


def amplitude(values, rate, frequency):
    """The amplitude of the component at frequency (Goertzel over a whole number of cycles)."""
    n = int(len(values) // (rate / frequency) * (rate / frequency))
    if n == 0:
        return 0.0
    w = 2 * math.pi * frequency / rate
    coeff = 2 * math.cos(w)
    s1 = s2 = 0.0
    for v in values[:n]:
        s1, s2 = v + coeff * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - coeff * s1 * s2
    return 2 * math.sqrt(max(power, 0.0)) / n


def fail(message):
    print(f"tonelevels: {message}", file=sys.stderr)
    sys.exit(1)


recording, rate, channels = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
heard_cache = {}
for tone in sys.argv[4:]:
    fields = tone.split(":")
    channel, frequency = int(fields[0]), float(fields[1])
    if channel not in heard_cache:
        heard_cache[channel] = middle(samples(recording, channels, channel))
    heard = heard_cache[channel]
    if not heard:
        fail(f"channel {channel} is silent")
    got = amplitude(heard, rate, frequency)
    if fields[2] == "none":
        if got > 32768 * 10 ** (-60 / 20):
            fail(f"channel {channel} carries {frequency} Hz at {got:.0f}, which is not its tone")
        print(f"tonelevels: channel {channel}: no {frequency:g} Hz (amplitude {got:.1f})")
        continue
    decoded_path, decoded_rate = fields[2], int(fields[3])
    decoded_channels, decoded_channel = int(fields[4]), int(fields[5])
    want = amplitude(middle(samples(decoded_path, decoded_channels, decoded_channel)),
                     decoded_rate, frequency)
    if want <= 0 or got <= 0:
        fail(f"channel {channel}: no {frequency} Hz heard ({got:.0f}) or decoded ({want:.0f})")
    level = 20 * math.log10(got / want)
    if abs(level) > 1:
        fail(f"channel {channel}: {frequency} Hz at {level:+.2f} dB of the decoded file's")
    for off in (0.98, 1.02):
        if amplitude(heard, rate, frequency * off) > got / 4:
            fail(f"channel {channel}: the tone near {frequency} Hz is off pitch")
    print(f"tonelevels: channel {channel}: {frequency:g} Hz at {level:+.2f} dB of the decoded")
