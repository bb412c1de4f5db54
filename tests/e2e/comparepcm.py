#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Compares what ALSA's file plugin recorded with the decoder's own output (both s16le stereo).
# Silence before the sound (a device opened before the stream started) is not counted.
#   full:   every decoded sample was heard, in order, with nothing but silence after it
#   prefix: what was heard is the start of the decoded samples, at least MIN_BYTES of it
#   restart: the start of the decoded samples (at least MIN_BYTES), cut off where the stream
#            began again, then all of them, then silence (a file replaced by one of the same sound)
#   twice:   all of the decoded samples, then (after silence, if any) all of them again, then
#            silence (a file followed in the queue by one of the same sound)
import sys

captured_path, decoded_path, mode = sys.argv[1:4]
min_bytes = int(sys.argv[4]) if len(sys.argv) > 4 else 1
captured = open(captured_path, "rb").read()
decoded = open(decoded_path, "rb").read()
FRAME = 4


def first_sound(data):
    for i in range(0, len(data) - FRAME + 1, FRAME):
        if data[i : i + FRAME] != b"\0" * FRAME:
            return i
    return len(data)


def fail(message):
    print(f"comparepcm: {message}", file=sys.stderr)
    sys.exit(1)


heard = captured[first_sound(captured) :]
wanted = decoded[first_sound(decoded) :]
if not wanted:
    fail("the decoded file is silent")
sound = len(heard.rstrip(b"\0"))
sound += -sound % FRAME
if mode == "full":
    if heard[: len(wanted)] != wanted:
        fail(f"heard {sound} bytes that differ from the {len(wanted)} decoded")
    if heard[len(wanted) :].strip(b"\0"):
        fail("sound after the end of the stream")
elif mode == "prefix":
    if sound < min_bytes:
        fail(f"only {sound} bytes heard, wanted at least {min_bytes}")
    if heard[:sound] != wanted[:sound]:
        fail(f"the {sound} bytes heard are not the start of the decoded stream")
elif mode == "restart":
    # The player keeps its synthesis filters from one file to the next, so the first frames
    # after the change still carry the previous file's filter memory: match from the third frame.
    skip = 2 * 1152 * FRAME
    common = 0  # the first file, up to where it was cut off
    while common < min(len(heard), len(wanted)) and heard[common] == wanted[common]:
        common += 1
    if common < min_bytes:
        fail(f"only {common} bytes before the restart are the start of the decoded stream")
    found = heard.find(wanted[skip : skip + 8192], max(FRAME, common - skip // 2))
    if found < 0:
        fail("the stream never starts again")
    restart = found - skip
    if restart >= len(wanted):
        fail("the first stream played to its end: it was not replaced")
    rest = heard[restart:]
    if rest[skip : len(wanted)] != wanted[skip:] or rest[len(wanted) :].strip(b"\0"):
        fail("after the restart the decoded stream is not heard whole and alone")
    sound = restart + len(wanted)
elif mode == "twice":
    skip = 2 * 1152 * FRAME  # the filter memory of the first file, as in restart
    if heard[: len(wanted)] != wanted:
        fail("the first stream is not heard whole")
    found = heard.find(wanted[skip : skip + 8192], len(wanted) - skip)
    if found < 0:
        fail("the second stream is never heard")
    rest = heard[found - skip :]
    if rest[skip : len(wanted)] != wanted[skip:] or rest[len(wanted) :].strip(b"\0"):
        fail("the second stream is not heard whole and alone")
    sound = found - skip + len(wanted)
else:
    fail(f"unknown mode {mode}")
print(f"comparepcm: {mode}: {sound} bytes heard match")
