#!/usr/bin/env bash
# make_corpora.sh TOOL_DIR: rebuilds the seed corpora in fuzz/<target>/corpus/ from small
# files that sox and lame make and that the project's own tools (wav2voq, voq2jov) write
# from them, plus WAVE and AIFF files with marker chunks built here. Run it by hand after
# a format change; the corpora are kept in the repository.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tools=$(cd "${1:?usage: make_corpora.sh TOOL_DIR (the build\'s bin/convert)}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Audio: a tenth of a second, so every seed stays a few kilobytes.
sox -D -n -r 22050 -b 16 -c 2 st16.wav synth 0.1 sine 440 sine 660
sox -D -n -r 22050 -b 16 -c 1 mono16.wav synth 0.1 sine 440
sox -D -n -r 8000 -b 8 -c 1 u8.wav synth 0.05 sine 300
sox -D -n -r 44100 -b 24 -c 2 s24.wav synth 0.02 sine 500
sox -D -n -r 48000 -b 32 -c 1 s32.wav synth 0.02 sine 500
sox -D -n -r 16000 -b 16 -c 3 three.wav synth 0.02 sine 500
sox -D -n -r 22050 -b 16 -c 2 st16.aiff synth 0.05 sine 440
sox -D -n -r 11025 -b 8 -c 1 s8.aiff synth 0.05 sine 440
sox -D -n -r 22050 -e floating-point -b 32 -c 1 float.wav synth 0.02 sine 440
sox -D -n -r 44100 -b 16 -c 2 long.wav synth 1 sine 440
lame --quiet -b 64 long.wav cbr.mp3
lame --quiet -V 7 long.wav vbr.mp3
sox -D -n -r 22050 -b 16 -c 1 m22.wav synth 0.5 sine 300
lame --quiet -b 32 m22.wav mono.mp3

# WAVE and AIFF files with cue points, labels, texts, a sampler loop, markers and loops.
python3 - <<'EOF'
import struct
def chunk(tag, body):
    pad = b"\0" if len(body) % 2 else b""
    return tag + struct.pack("<I", len(body)) + body + pad
def bchunk(tag, body):
    pad = b"\0" if len(body) % 2 else b""
    return tag + struct.pack(">I", len(body)) + body + pad
frames = 2000
pcm = bytes((i * 7) & 0xFF for i in range(frames * 2))
fmt = struct.pack("<HHIIHH", 1, 1, 22050, 44100, 2, 16)
cue = struct.pack("<I", 3) + b"".join(struct.pack("<II4sIII", i + 1, p, b"data", 0, 0, p) for i, p in enumerate([300, 900, 1500]))
labl = b"".join(chunk(b"labl", struct.pack("<I", i + 1) + name + b"\0") for i, name in enumerate([b"intro", b"verse", b"end"]))
ltxt = chunk(b"ltxt", struct.pack("<II4sHHHH", 2, 200, b"rgn ", 0, 0, 0, 0) + b"region\0")
lst = chunk(b"LIST", b"adtl" + labl + ltxt)
smpl = struct.pack("<9I", 0, 0, 45351, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 0, 0, 400, 1800, 0, 0)
body = b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"cue ", cue) + lst + chunk(b"smpl", smpl) + chunk(b"data", pcm)
open("markers.wav", "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)

def ext80(rate):  # 80-bit extended float of a whole number
    e = rate.bit_length() - 1
    return struct.pack(">HQ", 16383 + e, rate << (63 - e))
comm = struct.pack(">hIh", 1, frames, 16) + ext80(22050)
ssnd = struct.pack(">II", 0, 0) + pcm
def pstr(s):
    b = bytes([len(s)]) + s
    return b + (b"\0" if len(b) % 2 else b"")
mark = struct.pack(">H", 2) + struct.pack(">HI", 1, 500) + pstr(b"start") + struct.pack(">HI", 2, 1500) + pstr(b"stop")
inst = struct.pack(">bbbbbbh", 60, 0, 0, 127, 0, 127, 0) + struct.pack(">hHH", 1, 1, 2) + struct.pack(">hHH", 0, 0, 0)
body = b"AIFF" + bchunk(b"COMM", comm) + bchunk(b"MARK", mark) + bchunk(b"INST", inst) + bchunk(b"SSND", ssnd)
open("markers.aiff", "wb").write(b"FORM" + struct.pack(">I", len(body)) + body)
EOF

# VOQ streams and JOV containers written by the project's tools.
"$tools/wav2voq" st16.wav st16.voq >/dev/null
"$tools/wav2voq" mono16.wav mono16.voq >/dev/null
"$tools/wav2voq" st16.wav loop.voq -lps100 -lpe2000 >/dev/null
"$tools/wav2voq" mono16.wav key.voq -key=fuzzkey >/dev/null
"$tools/wav2voq" u8.wav short.voq >/dev/null
sox -D -n -r 22050 -b 16 -c 2 st16b.wav synth 0.07 sine 880
sox -D -n -r 22050 -b 16 -c 1 mono16b.wav synth 0.07 sine 880
"$tools/wav2voq" st16b.wav st16b.voq >/dev/null
"$tools/wav2voq" mono16b.wav mono16b.voq >/dev/null
printf '"%s" "%s"\r\n"%s" "%s"\r\n' "$PWD/st16.voq" "$PWD/st16b.voq" "$PWD/mono16.voq" "$PWD/mono16b.voq" > two.lst
printf '%s\n' "$PWD/st16.voq" > one.lst
"$tools/voq2jov" two.lst two.jov </dev/null >/dev/null
"$tools/voq2jov" one.lst one.jov </dev/null >/dev/null

seed() { # seed TARGET NAME FILE...: the files' bytes, one after the other
    local target=$1 name=$2; shift 2
    mkdir -p "$here/$target/corpus"
    cat "$@" > "$here/$target/corpus/$name"
}
prefixed() { # prefixed TARGET NAME HEX FILE: a few option bytes, then the file
    local target=$1 name=$2 hex=$3 file=$4
    mkdir -p "$here/$target/corpus"
    { printf "$hex"; cat "$file"; } > "$here/$target/corpus/$name"
}
for t in wave_aiff marker_scan audio_layer converter_wav voq_header voq_decoder jov_header jov_demux jov_verify jov_mux voq2jov_list wav2jov_list lib_read; do
    rm -rf "$here/$t/corpus"
done

for f in st16.wav mono16.wav u8.wav s24.wav s32.wav three.wav st16.aiff s8.aiff float.wav markers.wav markers.aiff; do
    seed wave_aiff "$f" "$f"
done
for f in markers.wav markers.aiff st16.wav st16.aiff; do seed marker_scan "$f" "$f"; done
for f in st16.wav markers.wav float.wav st16.voq; do seed converter_wav "$f" "$f"; done
prefixed audio_layer st16.wav '\x00' st16.wav
prefixed audio_layer mono_float_mix.wav '\x2d' mono16.wav
prefixed audio_layer st16_8bit.aiff '\x0a' st16.aiff
prefixed audio_layer three_mono_mix.wav '\x9c' three.wav
prefixed audio_layer cbr.mp3 '\x00' cbr.mp3
prefixed audio_layer vbr_float_mix.mp3 '\x39' vbr.mp3
prefixed audio_layer mono.mp3 '\x04' mono.mp3
for f in st16.voq mono16.voq loop.voq key.voq; do head -c 128 "$f" > "$work/head.voq"; seed voq_header "$f" head.voq; done
for f in st16.voq mono16.voq loop.voq short.voq; do prefixed voq_decoder "$f" '\x00' "$f"; done
prefixed voq_decoder key.voq '\x01\x12\x34\x56\x78\x9a\xbc' key.voq
for f in one.jov two.jov; do
    seed jov_header "$f" "$f"; seed jov_demux "$f" "$f"; seed jov_verify "$f" "$f"
done
# The library: an option byte (key, track, phrase, piece size; see lib_read_fuzz.cpp), then the file.
for f in st16.voq loop.voq short.voq key.voq one.jov; do prefixed lib_read "$f" '\x00' "$f"; done
prefixed lib_read key-keyed.voq '\x0d' key.voq
prefixed lib_read two.jov '\x06' two.jov
# A container whose table puts the second phrase a sector early: the repair finds it.
python3 - "$work/two.jov" "$here/jov_verify/corpus/two_moved.jov" <<'EOF'
import struct, sys
b = bytearray(open(sys.argv[1], "rb").read())
off = struct.unpack_from(">I", b, 32 + 16)[0]
struct.pack_into(">I", b, 32 + 16, off - 2048)
open(sys.argv[2], "wb").write(b)
EOF

# Multiplexer input: counts and formats, then the tracks' streams (see jov_mux_fuzz.cpp).
python3 - "$here/jov_mux/corpus" "$work" <<'EOF'
import os, struct, sys
out, work = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
def voq(name):
    return open(os.path.join(work, name), "rb").read()
def total(stream):
    return struct.unpack_from(">I", stream, 12)[0]
RATE_22050 = 2 << 1
def mux(name, layout, tracks):  # tracks: [(channels, [stream per phrase])]
    phrases = len(tracks[0][1])
    head = bytes([len(tracks) - 1, phrases - 1, layout])
    head += bytes([(ch - 1) | RATE_22050 for ch, _ in tracks])
    for p in range(phrases):
        n = total(tracks[0][1][p])
        head += bytes([n >> 16]) + struct.pack(">H", n & 0xFFFF)
    streams = [b"".join(s) for _, s in tracks]
    for s in streams[:-1]:
        head += struct.pack(">H", len(s))
    open(os.path.join(out, name), "wb").write(head + b"".join(streams))
mux("one_stereo", 0x00, [(2, [voq("st16.voq")])])
mux("two_tracks_two_phrases", 0x02, [(2, [voq("st16.voq"), voq("st16b.voq")]), (1, [voq("mono16.voq"), voq("mono16b.voq")])])
mux("looped_trickle", 0x05, [(2, [voq("loop.voq")])])
mux("small_rings_bytewise", 0x08, [(1, [voq("mono16.voq")]), (1, [voq("mono16b.voq")])])
EOF

mkdir -p "$here/voq2jov_list/corpus" "$here/wav2jov_list/corpus"
printf '"a.voq" "b.voq"\r\n"c.voq","d.voq"\r\n' > "$here/voq2jov_list/corpus/two_by_two"
printf 'a.voq b.voq c.voq\n"quoted\nacross lines.voq"\td.voq e.voq\n' > "$here/voq2jov_list/corpus/quote_across_lines"
printf 'one.voq' > "$here/voq2jov_list/corpus/no_line_end"
printf '/tmp/song.wav\r\n/tmp/voice.wav\r\n' > "$here/wav2jov_list/corpus/crlf"
printf 'a.wav\rb.wav\n\nc.wav' > "$here/wav2jov_list/corpus/mixed_ends"
printf 'list.lst\0out.jov\0-sec=5\0-marker\0-key=fuzzkey' > "$here/wav2jov_list/corpus/arguments"

du -sh "$here"/*/corpus | sort -h | tail -3
