#!/usr/bin/env bash
# Installs what is missing, builds and starts the shell with the module on the embedded
# SQLite database (BORVAN_DB names its file). The first run creates that database with
# demonstration data, asking first for the administrator's password (BORVAN_ADMIN_PASSWORD
# gives it where there is no terminal); log in as ADMIN with it. Extra arguments go to
# borvan-shell (see borvan-shell --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
scripts/build.sh default
# Help and version need no database.
case "${1:-}" in
  -h | --help | --version) exec build/default/bin/borvan-shell "$@" ;;
esac
db=${BORVAN_DB:-"${XDG_DATA_HOME:-$HOME/.local/share}/Borvan/borvan-shell/borvan.db"}
# borvan-demo puts the credential file in place last, once the administrator exists.
if [ ! -s "$db" ] || [ ! -f "$db.users" ]; then
  echo "Creando la base de datos de demostración en $db"
  build/default/bin/borvan-demo --alias "$db"
fi
exec build/default/bin/borvan-shell BNmLqmre --alias "$db" --user "${BORVAN_USER:-ADMIN}" "$@"
