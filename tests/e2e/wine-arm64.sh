#!/bin/sh
# wine-arm64.sh: Debian's arm64 Wine, run under QEMU user-mode emulation, for
# the ARM64 Wine tests.
#
#   wine-arm64.sh sysroot SYSROOT
#       Fetches the arm64 Wine and the libraries it loads into SYSROOT (a
#       private directory: installing wine64:arm64 would replace the host's
#       Wine) and writes the wrappers that run it under qemu-aarch64-static.
#       Does nothing when SYSROOT is complete.
#   wine-arm64.sh start PREFIX SYSROOT DRIVE_DIR
#       Creates the prefix once, gives DRIVE_DIR the drive letter T:, starts
#       the watchdog and keeps one idle Wine process, so that each program
#       start finds the server and its services up. When this machine cannot
#       fetch the sysroot (no arm64 packages reachable), writes why into
#       PREFIX.unavailable and exits 77: the tests are skipped.
#   wine-arm64.sh stop PREFIX SYSROOT
#       Ends every Wine process of the prefix, the idle one and the watchdog,
#       then any process still running under SYSROOT.
#
# SYSROOT/wine64 runs one Windows program (what WINE64 names in the tests).
# Under emulation Wine is slow and, when something it needs is missing,
# starts explorer.exe again and again until memory runs out; so the server is
# never made persistent (-p), every start has a time limit, and the watchdog
# ends every process under SYSROOT when there are too many of them or memory
# runs low.
set -eu

# The packages, without their dependencies: only these are loaded. A missing
# libfontconfig makes every process fail to get a desktop, which is what
# starts explorer.exe over and over.
packages="wine64:arm64 libwine:arm64 libc6:arm64 libgcc-s1:arm64 libunwind8:arm64 liblzma5:arm64
  libfreetype6:arm64 libpng16-16:arm64 zlib1g:arm64 libbrotli1:arm64 libbz2-1.0:arm64
  libfontconfig1:arm64 libexpat1:arm64"
# The emulator (another path only in the watchdog's own test).
qemu=${WINE_ARM64_QEMU:-/usr/bin/qemu-aarch64-static}
# A test keeps a few emulated processes busy (48 at most seen with 15 tests at
# once), ctest runs as many tests as there are cores, and Wine's runaway made
# hundreds.
max_processes=${WINE_ARM64_MAX_PROCESSES:-$(( 64 + 8 * $(nproc) ))}
min_available_mib=${WINE_ARM64_MIN_AVAILABLE_MIB:-1536}
lifetime_seconds=${WINE_ARM64_LIFETIME_SECONDS:-3600}

absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

make_sysroot() {
  sysroot=$1
  stamp="$sysroot/.complete"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$packages" ]; then return 0; fi
  here=$(cd "$(dirname "$0")/../.." && pwd)
  added=""
  # An architecture added here is taken back when nothing can be fetched for
  # it, so that the machine's later updates do not fail on it.
  give_up() {
    [ -z "$added" ] || as_root dpkg --remove-architecture arm64 || true
    exit 1
  }
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    as_root dpkg --add-architecture arm64
    added=1
    as_root apt-get -o DPkg::Lock::Timeout=900 update -qq || give_up
  fi
  "$here/scripts/ensure-packages" qemu-user-static || give_up
  # The arm64 lists may be older than the architecture on a machine where
  # another tool added it: one update when a download fails.
  rm -rf "$sysroot.partial"
  mkdir -p "$sysroot.partial/debs"
  # shellcheck disable=SC2086
  if ! (cd "$sysroot.partial/debs" && apt-get download -qq $packages) >"$sysroot.partial/download.log" 2>&1; then
    as_root apt-get -o DPkg::Lock::Timeout=900 update -qq || give_up
    # shellcheck disable=SC2086
    (cd "$sysroot.partial/debs" && apt-get download -qq $packages) >"$sysroot.partial/download.log" 2>&1 ||
      { cat "$sysroot.partial/download.log" >&2; give_up; }
  fi
  for deb in "$sysroot.partial/debs"/*.deb; do dpkg-deb -x "$deb" "$sysroot.partial/root"; done
  rm -rf "$sysroot"
  mv "$sysroot.partial" "$sysroot"
  root=$sysroot/root
  # Wine starts every new process through the preloader, next to wine64; the
  # arm64 package has none, so this one is all it finds.
  cat >"$root/usr/lib/wine/wine64-preloader" <<EOF
#!/bin/sh
exec $qemu -L $root "\$@"
EOF
  cat >"$root/usr/lib/wine/wineserver" <<EOF
#!/bin/sh
exec $qemu -L $root $root/usr/lib/wine/wineserver64 "\$@"
EOF
  # One Windows program, bounded: a start that hangs ends after
  # WINE_ARM64_TIME_LIMIT seconds (default 150).
  cat >"$sysroot/wine64" <<EOF
#!/bin/sh
export WINESERVER=$root/usr/lib/wine/wineserver
exec timeout -k 10 "\${WINE_ARM64_TIME_LIMIT:-150}" $qemu -L $root $root/usr/lib/wine/wine64 "\$@"
EOF
  chmod +x "$root/usr/lib/wine/wine64-preloader" "$root/usr/lib/wine/wineserver" "$sysroot/wine64"
  echo "$packages" >"$stamp"
}

# Every process running under the sysroot: qemu shows it in its command line.
sysroot_processes() { pgrep -f "$qemu -L $1/root " || true; }

# The emulated processes themselves, without the time limits around them.
emulated_processes() { pgrep -f "^$qemu -L $1/root " || true; }

end_sysroot_processes() {
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    pids=$(sysroot_processes "$1")
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086
    kill -9 $pids 2>/dev/null || true
    sleep 0.3
  done
}

# Runs in the background for the group: ends everything under the sysroot
# when the processes multiply or memory runs low, and after its lifetime.
watchdog() {
  sysroot=$1 log=$2
  started=$(date +%s)
  while [ $(( $(date +%s) - started )) -lt "$lifetime_seconds" ]; do
    count=$(emulated_processes "$sysroot" | wc -l)
    available=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
    if [ "$count" -gt "$max_processes" ] || [ "$available" -lt "$min_available_mib" ]; then
      echo "$(date +%T) $count processes, $available MiB available: ending every process under $sysroot" >>"$log"
      end_sysroot_processes "$sysroot"
    fi
    sleep 0.5
  done
  echo "$(date +%T) lifetime over: ending every process under $sysroot" >>"$log"
  end_sysroot_processes "$sysroot"
}

wine_environment() {
  WINEPREFIX=$1
  export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
  # No prompts for the .NET or HTML engines, no menu entries.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export WINESERVER="$2/root/usr/lib/wine/wineserver"
}

case ${1:-} in
sysroot)
  make_sysroot "$(absolute "$2")"
  ;;
watchdog)
  watchdog "$2" "$3"
  ;;
start)
  prefix=$(absolute "$2") sysroot=$(absolute "$3") drive=$(absolute "$4")
  rm -f "$prefix.unavailable"
  # A process of its own, so that set -e holds inside.
  if ! "$0" sysroot "$sysroot" >"$prefix.sysroot.log" 2>&1; then
    cat "$prefix.sysroot.log" >&2
    { echo "the emulated ARM64 Wine cannot be set up on this machine: fetching it into $sysroot failed"
      tail -n 5 "$prefix.sysroot.log"; } >"$prefix.unavailable"
    cat "$prefix.unavailable" >&2
    exit 77
  fi
  wine_environment "$prefix" "$sysroot"
  "$0" stop "$prefix" "$sysroot"
  # Detached, so neither outlives the test runner's output pipes.
  setsid "$0" watchdog "$sysroot" "$prefix.watchdog.log" </dev/null >/dev/null 2>&1 &
  echo $! >"$prefix.watchdog.pid"
  mkdir -p "$prefix"
  if [ ! -f "$prefix/system.reg" ]; then
    "$sysroot/wine64" wineboot --init </dev/null >"$prefix.log" 2>&1
  fi
  # qemu's -L shows the sysroot as Wine's Z: drive; the tests' files get T:.
  ln -sfn "$drive" "$prefix/dosdevices/t:"
  # The idle process: cmd.exe reading commands from a pipe that stays open
  # while the sleep runs, so it ends by itself at the latest with the sleep.
  WINE_ARM64_TIME_LIMIT=$lifetime_seconds \
    setsid sh -c "sleep $lifetime_seconds | \"$sysroot/wine64\" cmd.exe" </dev/null >>"$prefix.log" 2>&1 &
  echo $! >"$prefix.idle.pid"
  "$sysroot/wine64" cmd /c exit </dev/null >>"$prefix.log" 2>&1
  test -d "$prefix/drive_c/windows/system32"
  ;;
stop)
  prefix=$(absolute "$2") sysroot=$(absolute "$3")
  wine_environment "$prefix" "$sysroot"
  if [ -x "$sysroot/root/usr/lib/wine/wineserver" ]; then
    timeout 60 "$sysroot/root/usr/lib/wine/wineserver" -k </dev/null >/dev/null 2>&1 || true
  fi
  for pid_file in "$prefix.idle.pid" "$prefix.watchdog.pid"; do
    if [ -f "$pid_file" ]; then
      # The process group started by setsid: the shell and its sleep.
      kill -- "-$(cat "$pid_file")" 2>/dev/null || true
      rm -f "$pid_file"
    fi
  done
  end_sysroot_processes "$sysroot"
  ;;
*)
  sed -n '2,17p' "$0" >&2
  exit 2
  ;;
esac
