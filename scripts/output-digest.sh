#!/usr/bin/env bash
# Prints a digest of what the tools write and say: the bundled sample through every tool and
# route, and every tool on every file of the bad-file corpus (status, console text, output
# bytes). Two builds that must behave the same print the same digest:
#
#   scripts/output-digest.sh build > before.txt; ...; scripts/output-digest.sh build > after.txt
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
tools=$build/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# run NAME CMD...: status, console text (with the work folder's name taken out), new files.
run() {
  local name=$1; shift
  local out
  out=$("$@" 2>&1 < /dev/null); local rc=$?
  echo "== $name: status $rc"
  # Progress is redrawn as often as time allows: only the text around it counts.
  printf '%s\n' "$out" | tr '\r\b' '\n\n' | sed -E -e 's/ *Ph\. *[0-9]+\/ *[0-9]+ +[0-9]+% [^ ]*//g' -e 's/ *Progress : +[0-9]+% [#-]*//g' | grep -v '^ *$' | sed -e "s|$work|WORK|g" -e 's/\[[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\]/[TIME]/g' -e 's/ [0-9]* [A-Z][a-z][a-z] 20[0-9][0-9]$/ DATE/' | sha256sum | sed 's/ .*/  console/'
  find . -type f -newer "$work/.stamp" -not -name '*.log' -not -name '*.lst' | sort | while read -r f; do
    echo "$(sha256sum < "$f" | cut -c1-64)  $f"
  done
  touch "$work/.stamp"; sleep 0.01
}

touch .stamp
"$build/bin/wav2jov_sample" sample.wav > /dev/null
printf '%s\r\n' "$work/sample.wav" > one.lst
run wav2jov "$tools/wav2jov" one.lst sample.jov
run wav2jov-marker "$tools/wav2jov" one.lst sample-m.jov -marker
run wav2jov-sec "$tools/wav2jov" one.lst sample-s.jov -sec=2
run wav2jov-key "$tools/wav2jov" one.lst sample-k.jov -key=Secret
run wav2voq "$tools/wav2voq" sample.wav sample.voq
run wav2voq-loop "$tools/wav2voq" sample.wav sample-l.voq -lps1000 -lpe200000
run voq2wav "$tools/voq2wav" sample.voq sample-back.wav
run voq2wav-loop "$tools/voq2wav" sample-l.voq sample-l-back.wav
run jov2voq "$tools/jov2voq" sample-m.jov
run jov2voq-k "$tools/jov2voq" sample-k.jov
run jov2voq-s "$tools/jov2voq" sample-s.jov
run voq2wav-key "$tools/voq2wav" sample-k00000.voq sample-k.wav -key=Secret
printf '%s\r\n' "$work/sample.voq" > voq.lst
run voq2jov "$tools/voq2jov" voq.lst sample-v.jov
lame --quiet -b 192 sample.wav sample.mp3
for route in "wav jov sample.wav" "wav voq sample.wav" "mp3 wav sample.mp3" "mp3 voq sample.mp3" "mp3 jov sample.mp3" "voq wav sample.voq" \
             "voq jov sample.voq" "jov wav sample.jov" "jov voq sample.jov"; do
  set -- $route
  mkdir -p "r-$1-$2"
  run "route $1 $2" "$build/bin/sondrel-cli" --from "$1" --to "$2" --dest "r-$1-$2" "$3"
done

cp -r "$here/tests/bad-files/files" corpus
for f in corpus/*; do
  b=$(basename "$f")
  case "$b" in
    *.wav|*.aiff) run "wav2voq $b" "$tools/wav2voq" "$f" "$b.voq" ;;
    *.voq) run "voq2wav $b" "$tools/voq2wav" "$f" "$b.wav"
           run "cli voq-wav $b" "$build/bin/sondrel-cli" --from voq --to wav --dest . "$f" ;;
    *.jov) (cd corpus && run "jov2voq $b" "$tools/jov2voq" "$b") ;;
    *.lst) (cd corpus && run "wav2jov $b" "$tools/wav2jov" "$b" "$b.jov"
            run "voq2jov $b" "$tools/voq2jov" "$b" "$b.2.jov") ;;
  esac
done
