#!/usr/bin/env bash
# The run command's last step (scripts/start-zephra.sh) on the real
# PortAudio, in two cases:
#   - an ALSA configuration without a default device, as on a server or in
#     a container: one line says that ZEPHRA runs on the virtual card, ZEPHRA
#     reaches its running notice there, keeps well under a processor busy
#     (the card has no clock; the pace holds it back) and ends on SIGINT as
#     on Ctrl-C, status 130;
#   - the virtual card as ALSA's configuration, a device PortAudio sees: no
#     such line, and the program runs on that device as it is.
#
#   no_sound_device.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src="$1"
build="$2"
work="$(mktemp -d)"
pid=
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
# A default device on a card the machine does not have, as on one with no
# card at all. (An empty configuration is no such case: PortAudio 19.6
# fails an assertion on it.)
printf 'pcm.!default {\n  type hw\n  card 99\n}\n' >"$work/no-devices.conf"
notice="no sound device found"
failures=0
fail() {
  echo "FAIL: $*"
  echo "--- standard error"
  head -c 3000 "$work/err" 2>/dev/null || true
  failures=$((failures + 1))
}

# Starts the run with ALSA_CONFIG_PATH=$1 and leaves it running once it
# shows its running notice; false if it never does.
start() { # alsa configuration, card output
  # The last run's files go first: its notices would otherwise be read as
  # this run's until the job below has truncated them (seen on a loaded
  # machine: "it said there was none", with an empty standard error).
  rm -f "$work/out" "$work/err"
  # A background job starts with SIGINT ignored; timeout puts it back to
  # its default for the program, and its 60 s only guard against a hang.
  (
    ulimit -f 10240
    ALSA_CONFIG_PATH="$1" ZEPHRA_CARD_OUTPUT="$2" exec timeout -s INT 60 \
      "$src/scripts/start-zephra.sh" "$build" --module /usr/lib/ladspa/amp.so 2 \
      >"$work/out" 2>"$work/err"
  ) &
  pid=$!
  local tries=0
  until grep -q '^Running\.\.\.' "$work/out" 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ] || ! kill -0 "$pid" 2>/dev/null; then
      return 1
    fi
    sleep 0.1
  done
}
stop() { # sets status to the run's after SIGINT
  status=0
  kill -INT "$pid"
  wait "$pid" || status=$?
  pid=
}
# The program's processor time in clock ticks: user and system, from
# /proc/PID/stat (its fields 14 and 15, after the name in parentheses).
ticks() { # pid of the timeout, whose child is the program
  local child
  child="$(cat "/proc/$1/task/$1/children")"
  sed 's/.*) //' "/proc/${child%% *}/stat" | awk '{ print $12 + $13 }'
}

# No default device: the virtual card, said first, paced.
if start "$work/no-devices.conf" /dev/null; then
  [ "$(grep -c "$notice" "$work/err")" -eq 1 ] || fail "no devices: not one line saying so"
  grep "$notice" "$work/err" | grep -q "Ctrl-C" || fail "no devices: the line does not say how to stop"
  before="$(ticks "$pid")"
  sleep 2
  used=$(($(ticks "$pid") - before))
  hz="$(getconf CLK_TCK)"
  # Unpaced, the card keeps one processor busy: 2 s of it in 2 s.
  [ "$used" -lt "$hz" ] || fail "no devices: the program used $used ticks of $hz a second in 2 s"
  stop
  [ "$status" -eq 130 ] || fail "no devices: status $status after SIGINT, expected 130"
  echo "no devices: notice, running, $used ticks in 2 s ($hz a second), status $status"
else
  fail "no devices: no running notice"
fi

# A device: nothing changes.
if start "$src/support/virtual_card/asound.conf" /dev/null; then
  grep -q "$notice" "$work/err" && fail "with a device: it said there was none"
  stop
  [ "$status" -eq 130 ] || fail "with a device: status $status after SIGINT, expected 130"
  echo "with a device: no notice, running, status $status"
else
  fail "with a device: no running notice"
fi
[ "$failures" -eq 0 ]
