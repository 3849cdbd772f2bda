#!/usr/bin/env bash
# The store's recipes as a store's IT person follows them: the commands of README.md ("A store
# with several tills") and of docs/operations.md (backup and restore) are taken from the documents
# as they stand and run, on a throw-away PostgreSQL server that asks for passwords over TCP and
# with the real till, module and sandbox. Only what names this machine is replaced: the server's
# address and port, the password, where the programs and examples are, and the subnet of the
# tills' network.
# Usage: recipes.sh SOURCE_DIR BIN_DIR
set -euo pipefail
src=$1 bin=$2

fail() {
  echo "recipes: $*" >&2
  exit 1
}

# The fenced block after the line "<!-- recipe: NAME -->" in FILE.
recipe() {
  local text
  text=$(awk -v mark="<!-- recipe: $2 -->" '
    $0 == mark { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }' "$1")
  [ -n "$text" ] || fail "$1 has no recipe $2"
  printf '%s\n' "$text"
}

pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$pgbin/initdb" ] || fail "PostgreSQL's initdb is not installed (package postgresql)"
# In /tmp, not TMPDIR: the server's user must reach its folder.
work=$(mktemp -d /tmp/sarn-recipes.XXXXXX)
chmod 755 "$work"
as=()
if [ "$(id -u)" = 0 ]; then
  as=(runuser -u postgres --)
  chown postgres: "$work"
fi
sandbox_pid=
cleanup() {
  [ -z "$sandbox_pid" ] || kill "$sandbox_pid" 2>/dev/null || true
  "${as[@]}" "$pgbin/pg_ctl" -D "$work/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

password="till-$RANDOM-$RANDOM"
port=$((20000 + RANDOM % 20000))
# How this machine differs from the documents' store.
server_side() { sed -e "s/'\*'/'127.0.0.1'/; s/5432/$port/g; s|192\.168\.1\.0/24|127.0.0.1/32|"; }
till_side() {
  sed -e "s/dbhost/127.0.0.1/g; s/5432/$port/g; s/PASSWORD/$password/g" \
    -e "s|build/bin/sarn-till |@till@ |g; s|build/bin/|$work/sqlite/|g; s|examples/|$src/examples/|g" \
    -e "s|@till@|$bin/sarn-till --module $work/module/DovraVoucherPayment.smd --ca-file $work/sandbox/cert.pem|g"
}
if [ ${#as[@]} = 0 ]; then
  # Not root: the server runs as this user, who is its superuser.
  superuser() { sed -e 's/runuser -u postgres -- //'; }
else
  superuser() { cat; }
fi

# A server as Debian sets one up: the superuser over the local socket, everyone else by password.
"${as[@]}" "$pgbin/initdb" -D "$work/data" -U postgres -E UTF8 --no-sync --auth-local=trust \
  --auth-host=scram-sha-256 >"$work/initdb.log" 2>&1 || fail "initdb: $(cat "$work/initdb.log")"
{
  recipe "$src/README.md" postgresql.conf | server_side
  echo "unix_socket_directories = '$work'"
  echo "fsync = off"
} | "${as[@]}" tee -a "$work/data/postgresql.conf" >/dev/null
{
  echo "local all all trust"
  recipe "$src/README.md" pg_hba.conf | server_side
} | "${as[@]}" tee "$work/data/pg_hba.conf" >/dev/null
"${as[@]}" "$pgbin/pg_ctl" -D "$work/data" -l "$work/server.log" -w start >/dev/null ||
  fail "the server did not start: $(cat "$work/server.log")"
export PGHOST=$work PGPORT=$port PGUSER=postgres
unset PGPASSWORD PGPASSFILE PGDATABASE

# Runs a recipe, its lines echoed; stdin stays the caller's (the password typed twice).
run() {
  echo "== $1"
  (cd "$work" && HOME=$work/home setsid bash -euxo pipefail -c "$2") || fail "$1 failed"
}

mkdir -p "$work/home" "$work/module" "$work/sqlite" "$work/sandbox"
cp "$bin/DovraVoucherPayment.smd" "$work/module/"
printf '%s\n%s\n' "$password" "$password" |
  run "README: on the database server" "$(recipe "$src/README.md" store-server | superuser)"

"$bin/dovra-sandbox" --port 0 --data "$work/sandbox" >"$work/sandbox.out" 2>&1 &
sandbox_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/sandbox.out" && break
  sleep 0.1
done
export DOVRA_BASE_URL=$(sed -n 's/^listening on //p' "$work/sandbox.out")
[ -n "$DOVRA_BASE_URL" ] || fail "dovra-sandbox did not start: $(cat "$work/sandbox.out")"
export QT_QPA_PLATFORM=offscreen

run "README: on each till's machine" "$(recipe "$src/README.md" store-till | till_side)" </dev/null

store="postgresql://till@127.0.0.1:$port/store"
till=("$bin/sarn-till" --db "$store")
# The server does ask for the password: without the file the till is turned away.
if out=$(PGPASSFILE=$work/none "${till[@]}" transactions 2>&1); then
  fail "the server let the till in without a password: $out"
fi
grep -q "password" <<<"$out" || fail "refused, but not for the password: $out"
export PGPASSFILE=$work/home/.pgpass-store

# What a store meets when a till cannot get in: one line saying what to check, then libpq's own
# lines, each apart, indented; the password never shown.
echo "127.0.0.1:$port:store:till:wrong-$password" >"$work/wrong.pgpass"
chmod 600 "$work/wrong.pgpass"
while IFS='|' read -r name passfile db advice libpq; do
  out=$(PGPASSFILE=$passfile "$bin/sarn-till" --db "$db" transactions 2>&1) &&
    fail "$name: the till got in: $out"
  grep -qF -- "$advice" <<<"$out" || fail "$name: no advice '$advice' in: $out"
  grep -q "^  .*$libpq" <<<"$out" || fail "$name: libpq's line '$libpq' not on its own in: $out"
  ! grep -qF "$password" <<<"$out" || fail "$name: the password shows: $out"
done <<CASES
no password|$work/none|postgresql://till@127.0.0.1:$port/store|the server asks for a password and none was found|no password supplied
wrong password|$work/wrong.pgpass|postgresql://till@127.0.0.1:$port/store|the server refused the password|password authentication failed
mistyped database|$PGPASSFILE|postgresql://till@127.0.0.1:$port/stroe|the server lets no such user into that database|no pg_hba.conf entry
no server there|$PGPASSFILE|postgresql://till:$password@127.0.0.1:$((port + 1))/store|nothing answers at that host and port|Connection refused
unknown host|$PGPASSFILE|postgresql://till@dbhost.invalid:$port/store|the host name is unknown|could not translate host name
CASES
sales=$("${till[@]}" transactions --json | grep '"table":"SarnSales"')
for n in 1 2; do
  grep -q "\"State\":\"linked\",.*\"Store\":1,\"Till\":$n}" <<<"$sales" ||
    fail "till $n's sale is not linked: $sales"
done
[ "$(wc -l <<<"$sales")" = 2 ] || fail "two sales expected: $sales"

# Backup and restore of the store's server database: the same tables afterwards.
before=$("${till[@]}" transactions)
run "operations: backup on PostgreSQL" "$(recipe "$src/docs/operations.md" backup-postgres | till_side)" </dev/null
[ "$(stat -c %a "$work/store.dump")" = 600 ] ||
  fail "the PostgreSQL backup is not rw------- but $(stat -c %A "$work/store.dump")"
run "operations: restore on PostgreSQL" \
  "$(recipe "$src/docs/operations.md" restore-postgres | superuser | till_side)" </dev/null
after=$("${till[@]}" transactions)
[ "$before" = "$after" ] || fail "the restored store differs: $(diff <(echo "$before") <(echo "$after"))"

# Backup and restore of a till's SQLite file: the copy is taken while the till sells, and the
# restore brings the file back to the copy, a sale made after it gone.
lone=("$bin/sarn-till" --module "$work/module/DovraVoucherPayment.smd" --ca-file
  "$work/sandbox/cert.pem" --db "$work/sqlite/sarn-till.db")
sale=(pay --amount 62.50 --order "$src/examples/order.json" --popup --mobile 0612345678)
"${lone[@]}" upgrade >/dev/null
"${lone[@]}" "${sale[@]}" --voucher GIFT50 --invoice 3001 >/dev/null
"${lone[@]}" "${sale[@]}" --voucher SAVE15 --invoice 3002 >"$work/selling.out" 2>&1 &
selling=$!
run "operations: backup on SQLite" "$(recipe "$src/docs/operations.md" backup-sqlite | till_side)" </dev/null
wait "$selling" || fail "the sale during the backup failed: $(cat "$work/selling.out")"
[ "$(stat -c %a "$work/sqlite/sarn-till-backup.db")" = 600 ] ||
  fail "the SQLite backup is not rw------- but $(stat -c %A "$work/sqlite/sarn-till-backup.db")"
copy=$("$bin/sarn-till" --db "$work/sqlite/sarn-till-backup.db" transactions)
grep -qw 3001 <<<"$copy" || fail "the copy lacks the sale made before it: $copy"
"${lone[@]}" "${sale[@]}" --voucher SAVE15 --invoice 3003 >/dev/null
run "operations: restore on SQLite" "$(recipe "$src/docs/operations.md" restore-sqlite | till_side)" </dev/null
after=$("${lone[@]}" transactions)
[ "$after" = "$copy" ] || fail "the restored file differs from its copy: $(diff <(echo "$copy") <(echo "$after"))"
echo "recipes: every recipe ran as written"
