#!/bin/sh
# wine-prefix.sh start|stop PREFIX [windows-10]: the Wine prefix of a test
# group, the demo or the benchmark. start creates it once and keeps a
# wineserver running for it, so each later program start costs tens of
# milliseconds instead of seconds; with windows-10 the prefix reports
# Windows 10, which Node.js 22 needs to start. stop ends that server and every
# Wine process of the prefix.
set -eu
action=$1
version=${3:-}
case $2 in
/*) WINEPREFIX=$2 ;;
*) WINEPREFIX=$PWD/$2 ;;  # Wine takes only an absolute prefix
esac
export WINEPREFIX
export WINEDEBUG=-all
export WINEARCH=win64
# No prompts to install the .NET or HTML engines into a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
wine64=${WINE64:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-wineserver}

case $action in
start)
  mkdir -p "$WINEPREFIX"
  # The server and the services it starts outlive this script: they must not
  # hold the test runner's output pipes open. It stays up while the tests
  # keep starting programs and ends by itself two minutes after the last one,
  # should the run be killed before stop.
  "$wineserver" -p120 </dev/null >/dev/null 2>&1 || true
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine64" wineboot --init </dev/null >"$WINEPREFIX.log" 2>&1
  fi
  if [ "$version" = windows-10 ] && [ ! -f "$WINEPREFIX/.windows-10" ]; then
    "$wine64" winecfg /v win10 </dev/null >>"$WINEPREFIX.log" 2>&1
    touch "$WINEPREFIX/.windows-10"
  fi
  "$wine64" cmd /c exit </dev/null >>"$WINEPREFIX.log" 2>&1
  test -d "$WINEPREFIX/drive_c/windows/system32"
  ;;
stop)
  "$wineserver" -k </dev/null >/dev/null 2>&1 || true
  # Gone before the next run's start looks for a server.
  "$wineserver" -w </dev/null >/dev/null 2>&1 || true
  ;;
*)
  echo "usage: $0 start|stop PREFIX [windows-10]" >&2
  exit 2
  ;;
esac
