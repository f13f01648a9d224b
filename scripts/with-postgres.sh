#!/usr/bin/env bash
# Runs a command with a throwaway PostgreSQL 15 server for the database tests: a fresh
# cluster in a temporary folder (scripts/pg-cluster.sh), listening only on a Unix socket in
# that folder, run as an unprivileged user and stopped (and deleted) when the command ends.
# The command finds the server through BORVAN_TEST_PG_HOST (the socket folder),
# BORVAN_TEST_PG_PORT, BORVAN_TEST_PG_DB, BORVAN_TEST_PG_USER (owner of the tables, may
# create databases), BORVAN_TEST_PG_READER (a separate read-only login) and
# BORVAN_TEST_PG_SERVICE (a login with no rights, for the service's role). Its exit status
# is the command's. The server is shared by every test the command runs: a test that needs
# to restart a server makes one of its own.
# Usage: scripts/with-postgres.sh CMD [ARGS...]
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "Uso: $0 ORDEN [ARGUMENTOS...]" >&2
  exit 2
fi
cluster="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/pg-cluster.sh"
"$cluster" check

dir=$(mktemp -d "${TMPDIR:-/tmp}/borvan-pg.XXXXXX")
stop_server() {
  "$cluster" stop "$dir" || true
  rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

"$cluster" init "$dir"
while IFS='=' read -r name value; do
  export "$name=$value"
done < <("$cluster" env "$dir")

set +e
"$@"
status=$?
set -e
exit $status
