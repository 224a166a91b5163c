# Shared by the scripts that fetch pinned packages (sourced): where downloads
# are kept, and what a failed fetch says.
#   cache_root           ${XDG_CACHE_HOME:-$HOME/.cache}/vop-launcher
#   fetch_failed LOG WHAT  prints LOG and why WHAT could not be fetched
cache_root=${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/vop-launcher

fetch_failed() {
  local log=$1 what=$2
  cat "$log" >&2
  if grep -qiE 'ENOTFOUND|EAI_AGAIN|ETIMEDOUT|ECONNREFUSED|ECONNRESET|ENETUNREACH|EHOSTUNREACH|network|request to .* failed' "$log"; then
    echo "realbins: the npm registry ($(npm config get registry)) cannot be reached, and the" \
         "pinned packages are not all in the cache $cache_root. Run this once with access to" \
         "the registry; later runs use the cache and need no network." >&2
  else
    echo "realbins: the install failed (above) for $what" >&2
  fi
}
