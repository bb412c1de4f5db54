#!/usr/bin/python3
# Compares what ALSA's file plugin recorded with the decoder's own output (both s16le stereo).
# Silence before the sound (a device opened before the stream started) is not counted.
#   full:   every decoded sample was heard, in order, with nothing but silence after it
#   prefix: what was heard is the start of the decoded samples, at least MIN_BYTES of it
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
else:
    fail(f"unknown mode {mode}")
print(f"comparepcm: {mode}: {sound} bytes heard match")
