#!/usr/bin/env bash
# Browser-session benchmark: a random file (1 GiB by default) uploaded by headless Chromium
# through the session's page, beside curl's PUT of the same file to nginx, curl's POST to
# the receiver's plain /upload and Chromium's own ceiling (a bare page sending the file in
# the page's request shape to nginx, which discards it), over one veth link between two
# network namespaces, in the same run. Prints MB/s per round, the medians, the ratios to
# curl+nginx and the receiver's peak RSS. Needs root, chromium, chromium-driver,
# python3-selenium, nginx-light and curl.
#   bench/web_upload.sh [path/to/ferlox-cli] [--baseline OTHER-ferlox-cli] [--mib N] [--rounds N]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cli="${1:-$here/../build/cli/ferlox-cli}"
[ $# -gt 0 ] && shift
exec python3 "$here/web_upload.py" --cli "$cli" "$@"
