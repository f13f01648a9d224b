#!/usr/bin/env bash
# Installs what is missing, builds and starts the shell with the module on the embedded
# database. Extra arguments go to borvan-shell (see borvan-shell --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
scripts/build.sh default
exec build/default/bin/borvan-shell BNmLqmre "$@"
