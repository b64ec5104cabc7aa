#!/usr/bin/env bash
# make_files.sh TOOL_DIR: remakes files/ from good files that sox writes and our tools
# (wav2voq, voq2jov) make from them, each damaged in one way. The numbered files are kept
# in the repository; bad_files_test.cpp holds what every tool must do with each.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tools=$(cd "${1:?usage: make_files.sh TOOL_DIR (the build\'s bin/convert)}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
sox -D -n -r 22050 -b 16 -c 1 good.wav synth 0.05 sine 440
sox -D -n -r 22050 -b 16 -c 2 good.aiff synth 0.05 sine 440
"$tools/wav2voq" good.wav good.voq >/dev/null
printf 'good.voq\r\n' > good.lst
"$tools/voq2jov" good.lst good.jov </dev/null >/dev/null
rm -rf "$here/files"
mkdir -p "$here/files"
python3 - "$here/files" <<'EOF'
import os, struct, sys
out = sys.argv[1]
wav, aiff, voq, jov = (open(n, "rb").read() for n in ("good.wav", "good.aiff", "good.voq", "good.jov"))
def put(name, data):
    open(os.path.join(out, name), "wb").write(bytes(data))
def patch(data, at, fmt, *values):
    b = bytearray(data)
    struct.pack_into(fmt, b, at, *values)
    return b
def find(data, tag, start=12):  # offset of a RIFF chunk head
    return data.index(tag, start)

# WAVE (sox writes fmt at 12, data after it).
fmt = find(wav, b"fmt ")
data = find(wav, b"data")
put("01-empty.wav", b"")
put("02-riff-head-only.wav", wav[:8])
put("03-cut-in-fmt.wav", wav[:fmt + 14])
put("04-huge-data-size.wav", patch(wav, data + 4, "<I", 0xFFFFFFF0))
put("05-wrong-form-tag.wav", patch(wav, 8, "4s", b"AVI "))
put("06-zero-channels.wav", patch(wav, fmt + 10, "<H", 0))
put("07-huge-channel-count.wav", patch(wav, fmt + 10, "<H", 0xFFFF))
put("08-zero-sample-rate.wav", patch(wav, fmt + 12, "<I", 0))
put("09-float-samples.wav", patch(wav, fmt + 8, "<H", 3))
put("10-no-data-chunk.wav", wav[:data])
put("11-huge-fmt-size.wav", patch(wav, fmt + 4, "<I", 0x7FFFFFF0))
put("12-zero-bits.wav", patch(wav, fmt + 22, "<H", 0))
# AIFF (sox writes COMM at 12).
comm = aiff.index(b"COMM")
ssnd = aiff.index(b"SSND")
put("13-cut-in-comm.aiff", aiff[:comm + 12])
put("14-huge-frame-count.aiff", patch(aiff, comm + 10, ">I", 0xFFFFFFF0))
put("15-huge-ssnd-size.aiff", patch(aiff, ssnd + 4, ">I", 0xFFFFFFF0))
put("16-wrong-form-type.aiff", patch(aiff, 8, "4s", b"AIFX"))
# VOQ (big-endian header: signature offset at 2, channels at 7, rate at 8, total at 12).
put("17-empty.voq", b"")
put("18-cut-header.voq", voq[:20])
put("19-not-voq.voq", b"this is a text file, renamed\n" * 4)
put("20-huge-total-samples.voq", patch(voq, 12, ">I", 0xFFFFFFFF))
put("21-cut-in-data.voq", voq[:len(voq) // 2])
put("22-zero-channels.voq", patch(voq, 7, "B", 0))
put("23-signature-offset-beyond-file.voq", patch(voq, 2, ">H", 0xFFF0))
put("24-zero-sample-rate.voq", patch(voq, 8, ">I", 0))
sig = struct.unpack_from(">H", voq, 2)[0] + 4
put("25-zero-length-phrase.voq", patch(voq[:sig], 12, ">I", 0) + voq[-18:])
# JOV (6144-byte header: phrase count at 24, table at 32, then packets).
put("26-empty.jov", b"")
put("27-cut-header.jov", jov[:3000])
put("28-wrong-tag.jov", patch(jov, 0, "4s", b"JOVX"))
put("29-huge-phrase-count.jov", patch(jov, 24, ">H", 0xFFFF))
put("30-cut-in-phrase.jov", jov[:6144 + 1000])
put("31-huge-packet-length.jov", patch(jov, 6144 + 4, ">I", 0xFFFFFFF0))
put("32-phrase-table-beyond-file.jov", patch(jov, 32, ">I", 0x7FFFF800))
# List files of the multiplexer tool; names are relative to the folder the tool runs in.
def lst(name, text):
    put(name, text.encode())
lst("33-empty.lst", "")
lst("34-missing-voq.lst", "nowhere.voq\r\n")
lst("35-fewer-fields.lst", "25-zero-length-phrase.voq 25-zero-length-phrase.voq\r\n25-zero-length-phrase.voq\r\n")
lst("36-thirty-three-tracks.lst", "25-zero-length-phrase.voq\r\n" * 33)
lst("37-damaged-voq.lst", "21-cut-in-data.voq\r\n")
lst("38-not-voq.lst", "19-not-voq.voq\r\n")
lst("39-folder-as-voq.lst", "folder.voq\r\n")
lst("40-zero-length-phrase.lst", "25-zero-length-phrase.voq\r\n")
lst("41-zero-rate-voq.lst", "24-zero-sample-rate.voq\r\n")
# List files of the encoder tool: one damaged input each.
lst("42-empty-wav.lst", "01-empty.wav\r\n")
lst("43-huge-data-size-wav.lst", "04-huge-data-size.wav\r\n")
lst("44-float-wav.lst", "09-float-samples.wav\r\n")
lst("45-no-samples-wav.lst", "10-no-data-chunk.wav\r\n")
lst("46-huge-frame-count-aiff.lst", "14-huge-frame-count.aiff\r\n")
lst("47-folder-as-wav.lst", "folder.wav\r\n")
lst("48-missing-wav.lst", "nowhere.wav\r\n")
EOF
ls "$here/files" | wc -l
