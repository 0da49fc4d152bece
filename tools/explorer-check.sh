#!/usr/bin/env bash
# Checks the explorer in a real browser: serves explore() on a small generated recording
# and on a small batch, each from an R process in the background on a free port of
# 127.0.0.1, and drives Debian's chromium headless with playwright-core
# (tools/browser/explorer-check.js) through them. Stops both R processes and the browser,
# whatever happens.
#
# Usage: tools/explorer-check.sh [LIBRARY] [--screenshot FILE]
#   LIBRARY     the library Brivane is installed in (default: R's own library paths, which
#               hold R's user library, where `make install` puts it)
#   FILE        where to save a screenshot of the explorer (man/figures/explorer.png for
#               the README)
# Exits 1 when a check fails (screenshots of the pages go to a folder it prints). When the
# browser cannot start, it says why on its first line: under CI=true that is a failure
# (exit 1), elsewhere it prints "SKIPPED: <why>" and exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."
LIB=""
SHOT=""
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshot) SHOT=$(realpath -m "$2"); shift 2 ;;
    *) LIB=$(cd "$1" && pwd); shift ;;
  esac
done

WORK=$(mktemp -d /tmp/brivane-explorer.XXXXXX)
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The browser cannot be had: reason $1 on the first line, then the log $2.
no_browser() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED: $1"
  else
    echo "SKIPPED: $1"
  fi
  [ -s "$2" ] && { echo "--- last lines of $(basename "$2"):"; tail -n 15 "$2"; }
  [ "${CI:-}" = true ] && exit 1
  exit 0
}

# Set-up, quiet unless it fails: shiny and chromium from Debian's packages, node and npm
# when missing, and playwright-core from the lock file into tools/browser/node_modules.
tools/setup.sh r-cran-shiny chromium >"$WORK/setup.log" 2>&1 ||
  no_browser "chromium or shiny could not be installed from Debian's packages" "$WORK/setup.log"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  tools/setup.sh nodejs npm >>"$WORK/setup.log" 2>&1 ||
    no_browser "node and npm could not be installed from Debian's packages" "$WORK/setup.log"
fi
CHROMIUM=$(command -v chromium) || no_browser "there is no chromium on the PATH" "$WORK/setup.log"
if ! (cd tools/browser && npm ci --no-audit --no-fund --loglevel=error) >>"$WORK/setup.log" 2>&1; then
  no_browser "npm could not install playwright-core into tools/browser" "$WORK/setup.log"
fi

started=$(date +%s)
for kind in recording batch; do
  R_LIBS="${LIB:+$LIB:}${R_LIBS:-}" Rscript tools/browser/explorer-app.R "$kind" "$WORK/$kind" \
    >"$WORK/$kind.log" 2>&1 &
  PIDS+=("$!")
done
url() {   # the address of app $1 once it serves, after at most 120 s
  local kind=$1 pid=$2 port
  for _ in $(seq 1200); do
    if [ -s "$WORK/$kind/port" ]; then
      port=$(cat "$WORK/$kind/port")
      if curl -fs -o /dev/null "http://127.0.0.1:$port/"; then
        echo "http://127.0.0.1:$port/"
        return 0
      fi
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAILED: the explorer of the $kind did not start; its R process said:" >&2
  tail -n 20 "$WORK/$kind.log" >&2
  return 1
}
RECORDING_URL=$(url recording "${PIDS[0]}") || exit 1
BATCH_URL=$(url batch "${PIDS[1]}") || exit 1

FAILURES=/tmp/brivane-explorer-failures-$(date +%Y%m%d-%H%M%S)
status=0
node tools/browser/explorer-check.js --chromium "$CHROMIUM" --profile "$WORK/profile" \
  --recording "$RECORDING_URL" --batch "$BATCH_URL" --failures "$FAILURES" \
  ${SHOT:+--screenshot "$SHOT"} >"$WORK/check.log" 2>&1 || status=$?
if [ "$status" -eq 3 ]; then
  no_browser "$(head -n 1 "$WORK/check.log")" "$WORK/check.log"
fi
echo "the explorers served at $RECORDING_URL (a recording) and $BATCH_URL (a batch)"
cat "$WORK/check.log"
if [ "$status" -ne 0 ]; then
  for kind in recording batch; do
    echo "--- last lines of the R process serving the $kind:"
    tail -n 10 "$WORK/$kind.log"
  done
  exit 1
fi
echo "explorer check passed in $(( $(date +%s) - started )) s"
