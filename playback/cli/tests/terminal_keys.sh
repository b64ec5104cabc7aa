#!/bin/sh
# terminal_keys.sh PLAYER FILE KEYS: runs PLAYER FILE --loops forever in a pseudo-terminal, types
# KEYS (printf escapes) after a second and a half, and prints the terminal's settings before and
# after it and its exit status ("status N") between them.
[ $# -eq 3 ] || { echo "usage: $0 PLAYER FILE KEYS" >&2; exit 2; }
play=$1 file=$2 keys=$3
# script runs the line with $SHELL; a shell that is not bash dies of the Ctrl-C meant for the
# player unless it traps it, so the line names its shell and traps it.
(sleep 1.5; printf "$keys"; sleep 1) |
  SHELL=/bin/sh script -qefc "trap : INT; stty -g; \"$play\" \"$file\" --loops forever; echo status \$?; stty -g" /dev/null
