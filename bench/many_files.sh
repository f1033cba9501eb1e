#!/usr/bin/env bash
# Batch benchmark: 300 files of 100 KiB and 100 files of 2 MiB pushed between two network
# namespaces by one ferlox-cli send, and the same files as plain HTTP PUTs by one curl to
# nginx over one kept-alive connection. Prints files/s; it is never a test. Needs root
# (network namespaces), nginx-light and curl (scripts/install-deps).
# The folder case: --folder 2000x100K sends 2,000 files of 100 KiB in a tree as one folder
# and as a flat list of the same files, and prints files/s of both.
#   bench/many_files.sh [path/to/ferlox-cli] [--rounds N] [--batch COUNTxSIZE]... [--other CLI]
#                       [--delay-ms MS] [--folder COUNTxSIZE]...
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cli="${1:-$here/../build/cli/ferlox-cli}"
[ $# -gt 0 ] && shift
exec python3 "$here/many_files.py" --cli "$cli" "$@"
