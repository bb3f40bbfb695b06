#!/usr/bin/env bash
# Runs the zephra of BUILD_DIR with the arguments given, as the run command
# does once it has built it (scripts/run.sh). Where PortAudio sees no default
# input or output device (a server, a container, CI), it runs on the
# project's virtual card instead, after one line that says so: the card
# captures silence and plays into nothing, and without a clock of its own it
# is held to the pace of a 48000 Hz stream, so that it does not keep a
# processor busy. With a device, the program runs as it is.
#
#   scripts/start-zephra.sh BUILD_DIR [ZEPHRA_ARGUMENTS...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ "$#" -ge 1 ] || { echo "usage: $0 BUILD_DIR [ZEPHRA_ARGUMENTS...]" >&2; exit 2; }
build="$(cd "$1" && pwd)"
shift
# The pace: samples of 4 bytes (mono float) at 48000 a second, through pv
# with a buffer of 4 KiB, so that it takes no more than the pipe holds ahead of
# the pace. It runs in a session of its own: Ctrl-C, which pv does not let
# itself ignore, reaches only the program, which ends on its own SIGINT, not
# on a broken pipe; pv ends at the end of its input, when the program has
# closed the device.
pacer='|exec setsid pv -q -L 192000 -B 4096 >/dev/null'

status=0
missing="$("$build/tools/zephra_default_devices" 2>/dev/null)" || status=$?
if [ "$status" -eq 1 ]; then
  echo "run.sh: no sound device found (PortAudio has no default $missing device), so ZEPHRA runs on" \
    "the project's virtual card: it captures silence and its output goes nowhere (/dev/null)," \
    "at the pace of a 48000 Hz stream; press Ctrl-C to stop." >&2
  export ALSA_CONFIG_PATH="$root/support/virtual_card/asound.conf"
  export ZEPHRA_CARD_INPUT=/dev/zero ZEPHRA_CARD_OUTPUT="$pacer" ZEPHRA_CARD_CLOCK=free
fi
exec "$build/src/zephra" "$@"
