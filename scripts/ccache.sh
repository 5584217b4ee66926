# Sourced by the build scripts: sets up the compiler cache when ccache is installed.
#
# The cache lives outside the checkout (INSPEX_CCACHE_DIR, default ~/.cache/inspex-ccache), so a fresh
# clone on the same machine compiles from it. Paths below the checkout are hashed relative to it, so a
# checkout in another folder hits the same entries. A CCACHE_DIR set by the caller wins.
#
# Sets inspex_cmake_launcher (the cmake arguments that route compiles through ccache; empty without
# ccache). inspex_ccache_begin <file> starts a statistics log for one run, inspex_ccache_report prints
# the hits of that run.

inspex_cmake_launcher=()
inspex_ccache_log=""

if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR="${CCACHE_DIR:-${INSPEX_CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/inspex-ccache}}"
  export CCACHE_BASEDIR="$PWD"
  export CCACHE_NOHASHDIR=true
  # Precompiled headers are included with -include; their defines and time stamps do not change the
  # result. Checkouts are fresh, so the header time stamps are always new.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
  mkdir -p "$CCACHE_DIR"
  inspex_cmake_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

inspex_ccache_begin() {
  [ ${#inspex_cmake_launcher[@]} -gt 0 ] || return 0
  inspex_ccache_log="$1"
  rm -f "$inspex_ccache_log"
  export CCACHE_STATSLOG="$inspex_ccache_log"
}

inspex_ccache_report() {
  [ -n "$inspex_ccache_log" ] || return 0
  if [ ! -s "$inspex_ccache_log" ]; then
    echo "ccache: nothing compiled (cache $CCACHE_DIR)"
    return 0
  fi
  # The counters of this run only (from its log), whatever else shares the cache.
  echo "ccache ($CCACHE_DIR):"
  ccache --show-log-stats | grep -E '^ *(Cacheable|Hits|Misses|Uncacheable|Errors)' | sed 's/^/  /'
}
