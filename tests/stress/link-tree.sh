# Sourced by the link stress scripts (link-kill-loop, link-leftovers,
# link-two-runs): a node_modules tree in two versions, the tool run on it
# (the host's vopx, or vopx.exe under Wine with a prefix of the script's own),
# and the checks of what a run left in every .bin.
#
# Each script takes its tool first, then arguments of its own:
#   SCRIPT host WORK VOPX ...
#   SCRIPT windows WORK VOPX.EXE REFERENCE_VOPX PREFIX ...
# WORK is made afresh. REFERENCE_VOPX is the host's vopx, which makes the
# expected records; PREFIX a Wine prefix no other test uses, since the
# scripts end its wineserver to get a fresh one.

export LC_ALL=C.UTF-8 WINEDEBUG=-all
wine=${VOP_WINE:-/usr/lib/wine/wine64}
wineserver=${VOP_WINESERVER:-wineserver}
faults=0

# setup_tool "$@": sets tool, work, nm, vopx, reference_vopx, WINEPREFIX and
# vopx_command, and leaves the script's own arguments in rest.
setup_tool() {
  tool=$1 work=$(realpath -m "$2") vopx=$3
  shift 3
  case $tool in
  host) reference_vopx=$vopx ;;
  windows)
    reference_vopx=$1
    export WINEPREFIX=$(realpath -m "$2")
    shift 2
    ;;
  *)
    echo "the tool is host or windows, not $tool" >&2
    exit 2
    ;;
  esac
  rest=("$@")
  nm=$work/nm
  rm -rf "$work"
  mkdir -p "$work"
  # vopx.exe takes the host's absolute paths as they are: under Wine they
  # name the same files on Z:.
  vopx_command=("$vopx")
  [ "$tool" = windows ] && vopx_command=("$wine" "$vopx")
  return 0
}

fault() {
  faults=$((faults + 1))
  echo "FAULT: $*" >&2
}

# What a file holds, for a message: its size and its first bytes.
describe() {
  if [ ! -e "$1" ]; then
    echo "nothing (no such file)"
    return
  fi
  if [ ! -f "$1" ]; then
    echo "not a file ($(stat -c %F "$1"))"
    return
  fi
  local size head
  size=$(stat -c %s "$1")
  head=$(od -An -tx1 -N12 "$1" | tr -s ' \n' ' ')
  echo "$size bytes:$head..."
}

# --- the tree --------------------------------------------------------------
# Per version, 106 bins: four packages of 22 script bins
# (scripts_per_package), half of them in one version only, two native bins,
# twelve more bins only this version has, in a scoped package, and four in a
# package's own node_modules (a second .bin). Every record differs between
# the versions: each bin's target is renamed, and version b's scripts have
# another first line. The launcher of version a is 256 KiB, b's 384 KiB, so
# a kill lands inside writes and every copy changes between versions. The
# native bins and the launchers are Windows programs as far as their heads go.
packages="pkg0 pkg1 pkg2 pkg3"
scripts_per_package=${scripts_per_package:-22}
pairs=$((4 * scripts_per_package + 2 + 12 + 4))  # bins a version has

# bin_object VERSION PACKAGE: the "bin" of a script package. The first half
# of its bins are in both versions, the other half only in one (PACKAGE-a11
# or PACKAGE-b11 on), so that a run ended between a bin's two files leaves
# them to a version without that bin.
bin_object() {
  local version=$1 package=$2 i name sep="" out="{"
  for ((i = 0; i < scripts_per_package; ++i)); do
    name=$package-t$i
    ((i < scripts_per_package / 2)) || name=$package-$version$i
    if [ "$version" = a ]; then
      out+="$sep\"$name\": \"bin/$name.js\""
    else
      out+="$sep\"$name\": \"lib/$name.v2.js\""
    fi
    sep=", "
  done
  echo "$out}"
}

# windows_program FILE [TEXT]: the head of an x86-64 Windows program, as the
# linker tells one ("MZ", the PE header's offset at 0x3C, "PE\0\0" and the
# machine), then TEXT.
windows_program() {
  { printf 'MZ'; head -c 58 /dev/zero; printf '\x40\0\0\0PE\0\0\x64\x86'; head -c 58 /dev/zero; printf '%s' "${2:-}"; } >"$1"
}

# make_tree: the packages' files of both versions, and each package.json in
# both versions under $work/versions, then version a in place.
make_tree() {
  local package i name
  rm -rf "$nm" "$work/versions"
  mkdir -p "$work/versions"
  for package in $packages; do
    mkdir -p "$nm/$package/bin" "$nm/$package/lib"
    # (every name either version may give it: bin_object chooses)
    for ((i = 0; i < scripts_per_package; ++i)); do
      for name in $package-t$i $package-a$i $package-b$i; do
        printf '#!/usr/bin/env node\nconsole.log(1)\n' >"$nm/$package/bin/$name.js"
        printf '#!/usr/bin/env node --no-warnings\nconsole.log(2)\n' >"$nm/$package/lib/$name.v2.js"
      done
    done
    for version in a b; do
      echo "{\"name\": \"$package\", \"version\": \"1.0.0\", \"bin\": $(bin_object $version $package)}" \
        >"$work/versions/$package.$version.json"
    done
  done
  mkdir -p "$nm/native/win" "$nm/native/win64"
  for name in nat-x nat-y; do
    windows_program "$nm/native/win/$name.exe" "native $name"
    windows_program "$nm/native/win64/$name.exe" "native $name, the next version"
  done
  echo '{"name": "native", "bin": {"nat-x": "win/nat-x.exe", "nat-y": "win/nat-y.exe"}}' >"$work/versions/native.a.json"
  echo '{"name": "native", "bin": {"nat-x": "win64/nat-x.exe", "nat-y": "win64/nat-y.exe"}}' >"$work/versions/native.b.json"
  mkdir -p "$nm/@s/only"
  for version in a b; do
    local bins="" sep=""
    for ((i = 1; i <= 12; ++i)); do
      name=only-$version$i
      printf '#!/bin/sh\necho %s\n' "$name" >"$nm/@s/only/$name.sh"
      bins+="$sep\"$name\": \"$name.sh\""
      sep=", "
    done
    echo "{\"name\": \"@s/only\", \"bin\": {$bins}}" >"$work/versions/@s.only.$version.json"
  done
  mkdir -p "$nm/pkg0/node_modules/dep"
  printf '#!/usr/bin/env node\n' >"$nm/pkg0/node_modules/dep/d.js"
  printf '#!/usr/bin/env node\n' >"$nm/pkg0/node_modules/dep/d2.js"
  echo '{"name": "dep", "bin": {"dep-1": "d.js", "dep-2": "d.js", "dep-3": "d.js", "dep-4": "d.js"}}' >"$work/versions/pkg0.node_modules.dep.a.json"
  echo '{"name": "dep", "bin": {"dep-1": "d2.js", "dep-2": "d2.js", "dep-3": "d2.js", "dep-4": "d2.js"}}' >"$work/versions/pkg0.node_modules.dep.b.json"
  # Two launchers: a Windows program's head, then bytes of their own.
  windows_program "$work/launcher-a.exe" "$(head -c 262016 /dev/zero | tr '\0' a)"
  windows_program "$work/launcher-b.exe" "$(head -c 393088 /dev/zero | tr '\0' b)"
  put_version a
}

# put_version a|b: every package.json of that version, each renamed into
# place whole, as a package manager unpacks it.
put_version() {
  local file package
  for file in "$work"/versions/*."$1".json; do
    package=$(basename "$file" ".$1.json")
    package=${package//./\/}
    cp "$file" "$nm/$package/package.json.next"
    mv -f "$nm/$package/package.json.next" "$nm/$package/package.json"
  done
}

# The .bin directories of the tree, relative to it.
bin_dirs=".bin pkg0/node_modules/.bin"

# --- the expected records ----------------------------------------------------
# make_reference: both versions linked whole by the host's vopx into trees of
# their own; $work/reference.md5 lists "VERSION RELATIVE-PATH MD5" of every
# file they hold (launcher copies as "launcher"). Checks that the versions
# differ in every record, so no check below can pass by the two being one.
make_reference() {
  local version dir
  : >"$work/reference.md5"
  for version in a b; do
    dir=$work/reference-$version
    rm -rf "$dir"
    mkdir -p "$dir"
    cp -r "$nm" "$dir/nm"
    rm -rf "$dir/nm/.bin" "$dir/nm/pkg0/node_modules/.bin"
    (
      nm=$dir/nm
      put_version $version
    )
    if ! "$reference_vopx" link --quiet --launcher "$work/launcher-$version.exe" "$dir/nm" >"$dir/log" 2>&1; then
      cat "$dir/log" >&2
      echo "the reference link of version $version failed" >&2
      exit 1
    fi
    (cd "$dir/nm" && find . -path '*/.bin/*' -type f -name '*.vopx' -printf '%P\n' | sort | xargs md5sum) |
      awk -v v=$version '{ print v, $2, $1 }' >>"$work/reference.md5"
    (cd "$dir/nm" && find . -path '*/.bin/*' -type f -name '*.exe' -printf '%P\n') |
      awk -v v=$version '{ print v, $1, "launcher" }' >>"$work/reference.md5"
  done
  md5_a=$(md5sum <"$work/launcher-a.exe" | cut -d' ' -f1)
  md5_b=$(md5sum <"$work/launcher-b.exe" | cut -d' ' -f1)
  local pairs_a pairs_b same
  pairs_a=$(grep -c '^a .*\.vopx ' "$work/reference.md5")
  pairs_b=$(grep -c '^b .*\.vopx ' "$work/reference.md5")
  same=$(awk '$3 != "launcher" { if (seen[$2] == $3) print $2; seen[$2] = $3 }' "$work/reference.md5")
  if [ "$pairs_a" != $pairs ] || [ "$pairs_b" != $pairs ] || [ -n "$same" ]; then
    echo "the reference is not what the tree should give: $pairs_a and $pairs_b records, the same in both: $same" >&2
    exit 1
  fi
}

# --- running the tool --------------------------------------------------------
# At the end, whatever this script still runs in the background (its own
# jobs only), and the prefix's wineserver with what it serves.
clean_up() {
  local jobs
  jobs=$(jobs -pr)
  [ -z "$jobs" ] || kill $jobs 2>/dev/null || true
  fresh_wineserver
}

# fresh_wineserver: the prefix's server ended and its processes with it, so
# the next start begins a new server (and gets the same process number as
# the last first start did).
fresh_wineserver() {
  [ "$tool" = windows ] || return 0
  "$wineserver" -k </dev/null >/dev/null 2>&1 || true
  "$wineserver" -w </dev/null >/dev/null 2>&1 || true
}

# start_vopx LOG ARGS...: the tool in the background (under Wine the loader
# becomes the Windows process itself, so a signal ends that); its standard
# output in LOG, its standard error in LOG.err. Into files: a Wine start may
# start the wineserver, which keeps descriptors open.
# With kill_after=SECONDS, SIGKILL ends it then (by timeout(1), its parent,
# which signals only its own child).
start_vopx() {
  local log=$1 limit=()
  shift
  [ -z "${kill_after:-}" ] || limit=(timeout -s KILL "$kill_after")
  "${limit[@]}" "${vopx_command[@]}" "$@" </dev/null >"$log" 2>"$log.err" &
}

# A start that never ran: Wine fails one now and then (error 1359, or the
# program never runs and prints nothing); vopx prints a line for every bin
# or a message for every failure.
never_ran() {
  local status=$1 log=$2
  [ "$tool" = windows ] && [ "$status" != 0 ] && [ "$status" != 137 ] &&
    { ! [ -s "$log" ] && ! [ -s "$log.err" ] || grep -q '1359' "$log" "$log.err"; } &&
    ! grep -q '^linked [0-9]*, unchanged' "$log"
}

# run_vopx LOG ARGS...: the tool to its end, a start that never ran made
# once more (on a fresh wineserver, so with the same process number); sets
# $status.
run_vopx() {
  local log=$1
  status=0
  start_vopx "$@"
  wait $! || status=$?
  if never_ran $status "$log"; then
    echo "a start that never ran (status $status), started once more" >&2
    status=0
    fresh_wineserver
    start_vopx "$@"
    wait $! || status=$?
  fi
}

# What a run said about what went wrong: its standard error, else the end
# of its output.
log_excerpt() {
  { head -n4 "$1.err"; [ -s "$1.err" ] || tail -n2 "$1"; } | tr '\n' '|'
}

# --- the checks --------------------------------------------------------------
# check_bins WHAT [VERSION [LAUNCHER]]: every file in every .bin of the tree.
# Any time: a launcher copy is one of the two launchers, a record beside its
# copy is one of the two versions' records for its name, and nothing else is
# there but temporary files, the lock and the state. A record without its
# copy may be cut: a new pair's record is written in place, and a run killed
# before its copy leaves it so (nothing can start it; the next run rewrites
# it through a rename before any copy). With VERSION (after a run that
# finished): exactly that version's pairs, launcher LAUNCHER (by default the
# version's own) in every copy, no temporary file.
check_bins() {
  local what=$1 version=${2:-} dir listing launcher_md5=""
  case ${3:-$version} in
  a) launcher_md5=$md5_a ;;
  b) launcher_md5=$md5_b ;;
  esac
  listing=$work/listing
  : >"$listing"
  local dirs=""
  for dir in $bin_dirs; do
    [ -d "$nm/$dir" ] && dirs+=" $dir"
  done
  if [ -n "$dirs" ]; then
    (cd "$nm" && find $dirs -mindepth 1 -maxdepth 1 -type f -print0 | xargs -0 -r md5sum | awk '{ print $2, $1 }'
     find $dirs -mindepth 1 -maxdepth 1 ! -type f -printf '%p kind-%y\n') >"$listing"
  fi
  local found
  found=$(awk -v version="$version" -v md5_a="$md5_a" -v md5_b="$md5_b" -v launcher="$launcher_md5" '
    FNR == NR { ref[$1 " " $2] = $3; next }
    {
      path = $1; md5 = $2; base = path; sub(/.*\//, "", base); seen[path] = 1
      if (base ~ /\.exe$/) {
        if (md5 != md5_a && md5 != md5_b) print path "\tneither launcher"
        else if (version != "" && md5 != launcher && (version " " path) in ref) print path "\tthe other launcher"
        exe[path] = 1
      } else if (base ~ /\.vopx$/) {
        if (md5 != ref["a " path] && md5 != ref["b " path]) cut[path] = 1
        else if (version != "" && md5 != ref[version " " path]) print path "\tnot version " version "'\''s record"
        rec[path] = 1
      } else if (base ~ /^\.vopx-.*\.tmp$/ || base == ".vopx-temp") {
        if (version != "") print path "\ta temporary file left after a run that finished"
      } else if (base != ".vopx-lock" && base != ".vopx-state") {
        print path "\tnot a file any run makes"
      }
    }
    END {
      for (p in cut) {
        e = p; sub(/\.vopx$/, ".exe", e)
        if (version != "" || (e in exe)) print p "\tno version'\''s record for its name"
      }
      if (version == "") exit
      for (key in ref) {
        split(key, part, " ")
        if (part[1] == version && ref[key] != "" && !(part[2] in seen)) print part[2] "\tmissing"
      }
      for (p in exe) { r = p; sub(/\.exe$/, ".vopx", r); if (!(r in rec)) print p "\ta copy without its record" }
      for (p in rec) { e = p; sub(/\.vopx$/, ".exe", e); if (!(e in exe)) print p "\ta record without its copy" }
    }' "$work/reference.md5" - <"$listing")
  [ -z "$found" ] && return 0
  # By problem: how many files, and the first few with what they hold.
  local path problem last="" count=0 shown=""
  while IFS=$'\t' read -r path problem; do
    if [ "$problem" != "$last" ]; then
      [ -z "$last" ] || fault "$what: $last ($count files): $shown"
      last=$problem count=0 shown=""
    fi
    count=$((count + 1))
    ((count > 3)) || shown+="${shown:+; }$path, $(describe "$nm/$path")"
  done < <(sort -t$'\t' -k2,2 -k1,1 <<<"$found")
  fault "$what: $last ($count files): $shown"
  return 0
}

# Hard links of the launcher copies in .bin, for a message.
link_counts() {
  find "$nm/.bin" -maxdepth 1 -name '*.exe' -printf '%n\n' | sort -n | uniq -c | awk '{ printf "%s with %s links; ", $1, $2 }'
}
