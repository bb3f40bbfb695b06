#!/bin/sh
# The Wine prefix of one build tree: "start" makes it once and starts its
# server and Wine's own background programs; "stop" ends that server, and
# with it every Windows process of the prefix, and no other prefix's.
#
# Wine starts its background programs (services.exe, explorer.exe, ...) with
# the first Windows program that runs, and they keep that program's standard
# output and error open: started here, with those going nowhere, they hold no
# test's pipe open after its program has ended.
set -eu
wine="$1" wineserver="$2" action="$3"
case "$action" in
start)
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot -i </dev/null >/dev/null 2>&1
    "$wineserver" -w
  fi
  # Ten minutes after its last Windows program the server ends by itself,
  # should "stop" never come (a run cut short); more than any gap between two
  # Windows tests. Fails where the prefix's server already runs, which is as
  # good.
  "$wineserver" -p600 </dev/null >/dev/null 2>&1 || true
  # Wine picks PulseAudio's driver where a server answers; the tests mean
  # the ALSA one, on the virtual card.
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f </dev/null >/dev/null 2>&1
  ;;
stop)
  "$wineserver" -k || true
  ;;
esac
