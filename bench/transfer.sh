#!/usr/bin/env bash
# Throughput benchmark: a 1 GiB random file pushed between two network namespaces with
# ferlox-cli, and the same file as a plain HTTP PUT with curl to nginx. Prints figures; it is
# never a test. Needs root (network namespaces), nginx-light and curl (scripts/install-deps).
#   bench/transfer.sh [path/to/ferlox-cli] [--mib N] [--rounds N]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cli="${1:-$here/../build/cli/ferlox-cli}"
[ $# -gt 0 ] && shift
exec python3 "$here/transfer_bench.py" --cli "$cli" "$@"
