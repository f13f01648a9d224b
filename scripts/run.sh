#!/usr/bin/env bash
# Installs what is missing, builds and starts the shell with the module on the embedded
# SQLite database. The first run creates that database with demonstration data and asks
# for the administrator's password (BORVAN_ADMIN_PASSWORD sets it for scripted runs);
# log in as ADMIN with it. Extra arguments go to borvan-shell (see borvan-shell --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
scripts/build.sh default
db=${BORVAN_DB:-"${XDG_DATA_HOME:-$HOME/.local/share}/Borvan/borvan-shell/borvan.db"}
if [ ! -f "$db.users" ]; then
  echo "Creando la base de datos de demostración en $db"
  mkdir -p "$(dirname "$db")"
  build/default/bin/borvan-demo --alias "$db"
fi
exec build/default/bin/borvan-shell BNmLqmre --alias "$db" --user "${BORVAN_USER:-ADMIN}" "$@"
