#!/usr/bin/env bash
# Browser-path benchmark: a random file uploaded to `ferlox-cli web` as the page does it
# (4 MiB pieces, one kept-alive connection) and, in the same run, to the same receiver's
# plain /upload in one body with curl; then downloaded through the session's file route
# with curl. Prints MB/s per round and the medians; it is never a test. Loopback only.
#   bench/web_upload.sh [path/to/ferlox-cli] [--mib N] [--rounds N]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cli="${1:-$here/../build/cli/ferlox-cli}"
[ $# -gt 0 ] && shift
exec python3 "$here/web_upload.py" --cli "$cli" "$@"
