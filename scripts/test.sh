#!/usr/bin/env bash
# Installs what is missing, builds with tests and runs them; ends with ctest's summary.
# Widget tests run on the offscreen platform, so no display is needed. The database tests
# run on SQLite and on a throwaway PostgreSQL server that lives only while ctest runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
scripts/build.sh default
export QT_QPA_PLATFORM=offscreen
exec scripts/with-postgres.sh ctest --preset default
