#!/bin/sh
# sound_server.sh RECORDING COMMAND...: runs COMMAND against a private PipeWire sound server (in a
# runtime folder and a D-Bus session of its own) whose default sink is a null sink at 48000 Hz,
# and records that sink's monitor as raw 16-bit stereo into RECORDING; COMMAND's output goes to
# RECORDING.out and RECORDING.err. Every process it starts is stopped again, also when something
# fails. The status is COMMAND's, or 3 when the server never came up.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 RECORDING COMMAND..." >&2; exit 2; }
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS
status=0
dbus-run-session -- sh -c '
  recording=$1; shift
  pids=
  stop() { [ -z "$pids" ] || kill $pids 2>/dev/null; wait 2>/dev/null; }
  trap stop EXIT
  trap "exit 4" INT TERM HUP
  pipewire & pids="$!"
  tries=0
  until [ -S "$XDG_RUNTIME_DIR/pipewire-0" ]; do
    tries=$((tries + 1)); [ $tries -le 200 ] || { echo "pipewire did not start" >&2; exit 3; }
    sleep 0.05
  done
  wireplumber & pids="$! $pids"
  pipewire-pulse & pids="$! $pids"
  tries=0
  until pactl info >/dev/null 2>&1; do
    tries=$((tries + 1)); [ $tries -le 200 ] || { echo "pipewire-pulse did not answer" >&2; exit 3; }
    sleep 0.05
  done
  pactl load-module module-null-sink sink_name=test rate=48000 channels=2 >/dev/null
  pactl set-default-sink test
  parec -d test.monitor --latency-msec=20 --format=s16le --rate=48000 --channels=2 --raw "$recording" &
  recorder=$!
  pids="$recorder $pids"
  # The recording runs once the server lists it.
  tries=0
  until [ -n "$(pactl list short source-outputs 2>/dev/null)" ]; do
    tries=$((tries + 1)); [ $tries -le 200 ] || { echo "parec did not start" >&2; exit 3; }
    sleep 0.05
  done
  sleep 0.2
  status=0
  # A command that hangs is stopped after SOUND_SERVER_TIMEOUT seconds (60; SIGTERM, then SIGKILL
  # 5 s later), so that the servers go too.
  timeout -k 5 "${SOUND_SERVER_TIMEOUT:-60}" "$@" >"$recording.out" 2>"$recording.err" || status=$?
  # parec keeps the last of the sound in its buffer until it is interrupted.
  sleep 0.5
  kill -INT $recorder; wait $recorder 2>/dev/null || true
  exit $status
' sh "$@" >/dev/null 2>"$runtime/server.log" || status=$?
[ $status -eq 0 ] || [ $status -lt 3 ] || cat "$runtime/server.log" >&2
exit $status
