#!/usr/bin/env bash
# run_examples.sh DOC TOOL_DIR CC_FLAGS...: builds the C example of docs/library.md as it stands
# with `cc EXAMPLE CC_FLAGS` and runs it and the Python example (/usr/bin/python3; the caller sets
# PYTHONPATH and LD_LIBRARY_PATH to the library under test) on a sox-made stream that wav2voq
# encoded and on a container of two phrases that voq2jov made: the C example's frames must be
# voq2wav's of the stream, and of jov2voq's streams of the container's first track one after
# the other; the Python example's frames voq2wav's, and the stream it writes of them wav2voq's.
set -euo pipefail
doc=$1 tools=$(cd "$2" && pwd)
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# The fenced block of LANGUAGE in the document, as it stands.
example() { awk -v lang="$1" '$0 == "```" lang {on = 1; next} on && $0 == "```" {exit} on {print}' "$doc"; }
example c > "$work/decode.c"
example python > "$work/example.py"
[[ -s $work/decode.c && -s $work/example.py ]] || fail "no C or Python example in $doc"
cc -std=c99 -Wall -Werror "$work/decode.c" "$@" -o "$work/decode" 2> "$work/cc.log" ||
  fail "the C example does not build: $(cat "$work/cc.log")"
python=(/usr/bin/python3)
# A library of the sanitizer build needs its runtime first: the example is built with it, and
# Python starts with it preloaded (and without the leak check, which Python itself fails).
if ldd "$work/decode" | grep -q libasan; then
  cc -std=c99 -Wall -Werror -fsanitize=address,undefined "$work/decode.c" "$@" -o "$work/decode" 2> "$work/cc.log" ||
    fail "the C example does not build with the sanitizers: $(cat "$work/cc.log")"
  python=(env "LD_PRELOAD=$(cc -print-file-name=libasan.so) $(cc -print-file-name=libubsan.so)"
          "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" /usr/bin/python3)
fi

cd "$work"
data() { tail -c +45 "$1"; } # the samples of a canonical WAVE file without a loop
sox -R -r 32000 -c 2 -n -r 32000 -c 2 -b 16 a.wav synth 12345s sine 440 pinknoise vol 0.7
sox -R -r 32000 -c 2 -n -r 32000 -c 2 -b 16 b.wav synth 5000s sine 880 pinknoise vol 0.7
"$tools/wav2voq" a.wav a.voq > /dev/null
"$tools/wav2voq" b.wav b.voq > /dev/null
"$tools/voq2wav" a.voq a-ref.wav > /dev/null
printf '"a.voq" "b.voq"\n' > c.lst
"$tools/voq2jov" c.lst c.jov > /dev/null
mkdir split && (cd split && "$tools/jov2voq" ../c.jov > /dev/null)
"$tools/voq2wav" split/c00000.voq p0.wav > /dev/null
"$tools/voq2wav" split/c00001.voq p1.wav > /dev/null

./decode a.voq > a.raw || fail "the C example on a stream"
cmp -s a.raw <(data a-ref.wav) || fail "the C example decodes the stream otherwise than voq2wav"
./decode c.jov > c.raw || fail "the C example on a container"
cmp -s c.raw <(data p0.wav; data p1.wav) || fail "the C example decodes the container otherwise than jov2voq and voq2wav"
if ./decode missing.voq > /dev/null 2> missing.log; then fail "the C example read a missing file"; fi
grep -q "missing.voq: cannot open the file" missing.log || fail "the C example's error: $(cat missing.log)"

"${python[@]}" example.py a.voq py.voq > py.raw 2> py.log || fail "the Python example: $(cat py.log)"
cmp -s py.raw <(data a-ref.wav) || fail "the Python example's frames differ from voq2wav's"
"$tools/wav2voq" a-ref.wav a-again.voq > /dev/null
cmp -s py.voq a-again.voq || fail "the Python example's stream differs from wav2voq's of the same frames"
# The same without numpy: frames as plain arrays.
"${python[@]}" -c 'import sys; sys.modules["numpy"] = None; sys.argv = sys.argv[1:]; exec(open(sys.argv[0]).read())' \
  example.py a.voq py-plain.voq > py-plain.raw 2> py.log || fail "the Python example without numpy: $(cat py.log)"
cmp -s py-plain.raw py.raw && cmp -s py-plain.voq py.voq || fail "the Python example without numpy differs"

# The module's container: its counts, one stream, a whole track.
"${python[@]}" - c.jov > container.log 2>&1 << 'PYTHON' || fail "the Python module on a container: $(cat container.log)"
import sys
import sondrel
with sondrel.Container(sys.argv[1]) as c:
    assert (c.tracks, c.phrases) == (1, 2), (c.tracks, c.phrases)
    assert c.phrase_frames(0, 1) == 5000, c.phrase_frames(0, 1)
    frames, rate, loop = c.read(0, 1)
    open("py-p1.raw", "wb").write(frames.tobytes())
    frames, rate, loop = c.read(0)
    open("py-c.raw", "wb").write(frames.tobytes())
    assert (rate, loop) == (32000, None), (rate, loop)
try:
    sondrel.read("missing.voq")
    raise SystemExit("a missing file was read")
except sondrel.Error as e:
    assert e.status == -2 and "missing.voq: cannot open the file" in str(e), (e.status, str(e))
# A stream written gives its signal-to-noise ratio; silent frames none.
import array
frames, rate, loop = sondrel.read("a.voq")
snr = sondrel.write_voq("py-snr.voq", frames, rate)
assert 10 < snr < 120, snr
assert sondrel.write_voq("py-silent.voq", array.array("h", [0] * 2000), 22050, channels=2) is None
PYTHON
cmp -s py-p1.raw <(data p1.wav) || fail "the Python module reads a container's stream otherwise than jov2voq and voq2wav"
cmp -s py-c.raw c.raw || fail "the Python module reads a container's track otherwise than the C example"
echo "examples: C and Python as voq2wav, jov2voq and wav2voq"
