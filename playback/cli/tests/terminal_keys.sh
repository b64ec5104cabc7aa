#!/bin/sh
# terminal_keys.sh PLAYER FILE KEYS: runs PLAYER FILE --loops forever in a pseudo-terminal, types
# KEYS (printf escapes) after a second and a half, and prints the terminal's settings before and
# after it and its exit status ("status N") between them.
[ $# -eq 3 ] || { echo "usage: $0 PLAYER FILE KEYS" >&2; exit 2; }
play=$1 file=$2 keys=$3
(sleep 1.5; printf "$keys"; sleep 1) |
  script -qefc "stty -g; \"$play\" \"$file\" --loops forever; echo status \$?; stty -g" /dev/null
