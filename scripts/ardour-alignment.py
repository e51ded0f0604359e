#!/usr/bin/env python3
"""Helpers of scripts/ardour-alignment.sh (plain Python, no packages).

  ardour-alignment.py take OUT.wav RATE         a sung phrase of seven notes (mono, 16 bit)
  ardour-alignment.py rate TAKE.wav             prints the file's sample rate
  ardour-alignment.py patch SESSION NAME STATE TAKE [Control=normalised ...]
                                                puts the take on the track "Vocal" at 0, the
                                                session range around it and STATE into the
                                                plug-in; sets the named controls too (Ardour
                                                keeps its own copy of automatable values)
  ardour-alignment.py measure LABEL GOT.wav WANT.wav
                                                prints how many samples GOT comes after WANT
"""
import base64
import glob
import math
import os
import re
import shutil
import struct
import sys
import wave

SUPERCLOCK = 282240000  # Ardour's superclock ticks per second
CLASS_ID = b"ABCDEF019182FAEB4F72766E5473766F"


def make_take(path, rate):
    notes = [57.3, 60.65, 62.25, 64.7, 59.35, 62.2, 57.8]
    length = int((0.3 + 0.6 * len(notes) + 0.3) * rate)
    out = [0.0] * length
    for k, midi in enumerate(notes):
        start, end = int((0.3 + 0.6 * k) * rate), int((0.75 + 0.6 * k) * rate)
        phase = 0.0
        for i in range(start, end):
            t = (i - start) / rate
            hz = 440.0 * 2 ** ((midi - 69 + 0.15 * math.sin(2 * math.pi * 5.5 * t)) / 12)
            phase += 2 * math.pi * hz / rate
            env = min(1.0, t / 0.02, (end - i) / rate / 0.03)
            out[i] = 0.3 * env * sum(math.sin(h * phase) / h for h in (1, 2, 3, 4, 5))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(int(rate))
        w.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, x)) * 32767)) for x in out))


def read_wav(path):
    """Channel 0 of a 16/24-bit PCM or 32-bit float WAV, and its rate."""
    data = open(path, "rb").read()
    pos, fmt, rate, channels, bits, samples = 12, 1, 0, 1, 16, b""
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if kind == b"fmt ":
            fmt, channels, rate = struct.unpack("<HHI", body[:8])
            bits = struct.unpack("<H", body[14:16])[0]
            if fmt == 0xFFFE:
                fmt = struct.unpack("<H", body[24:26])[0]
        elif kind == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    width = bits // 8
    frame = width * channels
    count = len(samples) // frame
    if fmt == 3:
        return [struct.unpack_from("<f", samples, i * frame)[0] for i in range(count)], rate
    scale = float(1 << (bits - 1))
    return [int.from_bytes(samples[i * frame:i * frame + width], "little", signed=True) / scale
            for i in range(count)], rate


def patch(session, name, state_path, take_path, controls):
    xml_path = os.path.join(session, name + ".ardour")
    x = open(xml_path).read()
    # Ardour keeps a VST3 state as a preset stream: header, the component's state, chunk list.
    comp = open(state_path, "rb").read()
    stream = (b"VST3" + struct.pack("<i", 1) + CLASS_ID + struct.pack("<q", 48 + len(comp)) + comp
              + b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", 48, len(comp)))
    x, found = re.subn(r"<chunk>[^<]*</chunk>", "<chunk>" + base64.b64encode(stream).decode() + "</chunk>", x)
    if found != 1:
        sys.exit("The session holds no plug-in state to replace.")
    for control in controls:
        label, value = control.split("=")
        m = re.search(r'<Controllable name="%s" id="\d+" flags="[^"]*" value="[^"]*" parameter="(\d+)"' % re.escape(label), x)
        if m is None:
            sys.exit("The plug-in has no control called %s." % label)
        x = x.replace(m.group(0), re.sub(r'value="[^"]*"', 'value="%s"' % value, m.group(0)))
        ports = re.findall(r'<Port id="\d+" value="[^"]*"/>', x)
        port = ports[int(m.group(1))]
        x = x.replace(port, re.sub(r'value="[^"]*"', 'value="%s"' % value, port))

    with wave.open(take_path) as w:
        frames, rate = w.getnframes(), w.getframerate()
    folders = glob.glob(os.path.join(session, "interchange", "*", "audiofiles"))
    shutil.copy(take_path, os.path.join(folders[0], "take.wav"))
    length = frames * (SUPERCLOCK // rate)
    x = x.replace("<Sources/>", '<Sources>\n    <Source name="take.wav" type="audio" flags="" id="9001" captured-for="" '
                  'take-id="" natural-position="a0" channel="0" origin="" gain="1"/>\n  </Sources>')
    region = ('<Region name="take" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" whole-file="0" '
              'import="0" external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" '
              'position-locked="0" valid-transients="0" start="a0" length="a%d@a0" position="a0" sync-position="a0" '
              'ancestral-start="a0" ancestral-length="a0@a0" stretch="1" shift="1" layering-index="0" tags="" '
              'contents="0" envelope-active="0" default-fade-in="0" default-fade-out="0" fade-in-active="0" '
              'fade-out-active="0" scale-amplitude="1" id="9002" type="audio" first-edit="nothing" source-0="9001" '
              'master-source-0="9001" channels="1"/>') % length
    x, found = re.subn(r'(<Playlist id="\d+" name="Vocal"[^>]*?)/>',
                       lambda m: m.group(1) + ">\n      " + region + "\n    </Playlist>", x)
    if found != 1:
        sys.exit("The session has no empty playlist for the track Vocal.")
    x = x.replace("<Locations/>", '<Locations>\n    <Location id="9003" name="session" start="a0" end="a%d" '
                  'flags="IsSessionRange" locked="0" timestamp="1700000000" cue="0"/>\n  </Locations>' % length)
    open(xml_path, "w").write(x)


def measure(label, got_path, want_path):
    got, _ = read_wav(got_path)
    want, _ = read_wav(want_path)
    peak = max(abs(v) for v in want)

    def onset(v):
        return next(i for i, s in enumerate(v) if abs(s) > 0.01 * peak)

    lag = onset(got) - onset(want)
    n = min(len(got), len(want))
    worst = max(abs(got[i + lag] - want[i]) for i in range(max(0, -lag), min(n, n - lag)))
    print("%-34s %6d samples late   (largest difference there %.2g of a peak of %.2g)" % (label, lag, worst, peak))


if __name__ == "__main__":
    what, args = sys.argv[1], sys.argv[2:]
    if what == "take":
        make_take(args[0], float(args[1]))
    elif what == "rate":
        print(read_wav(args[0])[1])
    elif what == "patch":
        patch(args[0], args[1], args[2], args[3], args[4:])
    elif what == "measure":
        measure(args[0], args[1], args[2])
    else:
        sys.exit(__doc__)
