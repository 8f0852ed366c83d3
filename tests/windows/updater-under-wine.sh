#!/usr/bin/env bash
# End to end on Windows: a patch that the Linux twk-mkpatch publishes is applied by
# twk-updater.exe under Wine to an installation registered in Wine's registry, with the console
# interface answered on standard input; then the game (the recording program) is started.
# Usage: tests/windows/updater-under-wine.sh MKPATCH WINDOWS_BUILD_DIR
# WINEPREFIX names a prefix whose server runs already (scripts/build-windows.sh starts it).
set -euo pipefail
mkpatch=$1
windows=$2
work=$(dirname "$windows")/e2e
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
failures=0
check() {
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: got [$2], expected [$3]"; failures=$((failures + 1)); fi
}

# Two versions: a changed large file (a delta), a changed small one, a new folder and file, a
# deleted file, and the game program itself, the same in both.
for version in old new; do
  mkdir -p "$work/$version/data"
  cp "$windows/tests/twk_recording_program.exe" "$work/$version/TwkMPGame.exe"
done
head -c 2000000 /dev/urandom >"$work/old/data/world.pak"
cp "$work/old/data/world.pak" "$work/new/data/world.pak"
printf 'a new pier' | dd of="$work/new/data/world.pak" bs=1 seek=700000 conv=notrunc status=none
echo "Tarnwick multiplayer 590000" >"$work/old/readme.txt"
echo "Tarnwick multiplayer 600100" >"$work/new/readme.txt"
echo "old intro" >"$work/old/data/intro.bik"
mkdir -p "$work/new/data/effects" && echo sparks >"$work/new/data/effects/sparks.fx"

"$mkpatch" patch --old "$work/old" --new "$work/new" --version 600100 --out "$work/published" \
  >"$work/mkpatch.txt" 2>&1 || { cat "$work/mkpatch.txt"; exit 1; }
cp "$windows/twk-updater.exe" "$work/published/"
install=$work/install/Tarnwick
mkdir -p "$install"
# install_old [TREE]: the old version (or TREE) installed and recorded at 590000.
install_old() {
  rm -rf "$install/MP"
  cp -r "${1:-$work/old}" "$install/MP"
  cat >"$install/MP/InstallationData.xml" <<'XML'
<?xml version="1.0"?>
<InstallationData>
    <CurrentVersion>590000</CurrentVersion>
    <PatcherVersion>3</PatcherVersion>
    <EulaVersion>0</EulaVersion>
    <PbEulaVersion>0</PbEulaVersion>
    <InstalledHashes></InstalledHashes>
</InstallationData>
XML
}
install_old

windows_path() { echo "Z:$(echo "$1" | tr / '\\')"; }
key='HKCU\Software\Quillmark\Tarnwick'
wine reg add "$key" /v 'Install Dir' /t REG_SZ /d "$(windows_path "$install")" /f </dev/null >/dev/null 2>&1
wine reg add "$key" /v Language /t REG_SZ /d English /f </dev/null >/dev/null 2>&1
record_version() { sed -n 's:.*<CurrentVersion>\(.*\)</CurrentVersion>.*:\1:p' "$install/MP/InstallationData.xml"; }
# run_updater ANSWERS [UPDATER [ARGUMENT...]]
run_updater() {
  local answers=$1 updater=${2:-$work/published/twk-updater.exe}
  shift $(($# < 2 ? $# : 2))
  set +e
  printf '%s' "$answers" | wine "$updater" -ui console -hostname e2e.tarnwick.example \
    -sessionId 4711 "$@" >"$work/out.txt" 2>&1
  code=$?
  set -e
}

# Declined: nothing changes.
run_updater $'no\n'
check "declining keeps the version" "$(record_version)" 590000
check "declining keeps the files" "$(diff -r -x InstallationData.xml "$work/old" "$install/MP" >/dev/null && echo same)" same
check "declining reaches the question" "$(grep -c 'Do you want to update to the latest version?' "$work/out.txt")" 1

# Accepted, then the game is started with the session's arguments.
run_updater $'yes\nyes\n'
check "the run ends as on other systems" "$code" 1
check "the record names the new version" "$(record_version)" 600100
check "the installation is the new version byte for byte" \
  "$(diff -r -x InstallationData.xml -x Uninstall.xml -x UpdateHistory.log -x InstalledFiles.idx -x 'TwkMPGame.exe.*' \
       "$work/new" "$install/MP" && echo same)" same
check "the history names the patch" "$(sed 's/^.* //' "$install/MP/UpdateHistory.log" | tr -d '\r')" '/patch_581582_600100'
# The updater starts the game without waiting for it.
for _ in $(seq 100); do [ -s "$install/MP/TwkMPGame.exe.seen" ] && break; sleep 0.1; done
check "the game started with the session" "$(tr -d '\r' <"$install/MP/TwkMPGame.exe.seen" | sed -n 2,5p | tr '\n' ' ')" \
  '[+sessionId] [4711] [+webSiteHostName] [e2e.tarnwick.example] '
check "the game started in its folder" "$(head -n 1 "$install/MP/TwkMPGame.exe.seen" | tr -d '\r')" "$(windows_path "$install/MP")"
# The session ends while a patch is being made (a large changed file gives the time): the run
# ends as after a confirmed quit, and the next run brings the installation to the new version
# (from the journal when the patch had begun to change it).
for version in old new; do
  mkdir -p "$work/big-$version" && cp -r "$work/$version/." "$work/big-$version/"
done
head -c 150000000 /dev/urandom >"$work/big-old/data/terrain.pak"
cp "$work/big-old/data/terrain.pak" "$work/big-new/data/terrain.pak"
printf 'a new hill' | dd of="$work/big-new/data/terrain.pak" bs=1 seek=75000000 conv=notrunc status=none
"$mkpatch" patch --old "$work/big-old" --new "$work/big-new" --version 600100 --out "$work/big-published" \
  >"$work/mkpatch.txt" 2>&1 || { cat "$work/mkpatch.txt"; exit 1; }
cp "$windows/twk-updater.exe" "$work/big-published/"
install_old "$work/big-old"
rm -f "$work/answers" && mkfifo "$work/answers"
wine "$work/big-published/twk-updater.exe" -ui console -hostname e2e.tarnwick.example <"$work/answers" \
  >"$work/out.txt" 2>&1 &
updater_pid=$!
exec 7>"$work/answers"
printf 'yes\n' >&7
for _ in $(seq 600); do [ -d "$install/MP/tempPatch/patched" ] && break; sleep 0.05; done
wine "$windows/tests/twk_session_end.exe" >"$work/session.txt" 2>&1 || true
set +e
wait $updater_pid
code=$?
set -e
exec 7>&-
check "the session may end" "$(grep -c 'may end: yes' "$work/session.txt")" 1
check "the session's end is answered" "$(grep -c '^ended' "$work/session.txt")" 1
check "at the session's end the run ends as after a confirmed quit" "$code" 1
state="$(record_version)"
if [ -f "$install/MP/PPF.xml" ]; then journal=present; else journal=absent; fi
echo "  the session ended with the record at $state, the journal $journal"
check "at the session's end the record and the journal agree" "$state $journal" \
  "$([ "$state" = -1 ] && echo '-1 present' || echo '590000 absent')"
run_updater $'yes\nno\n' "$work/big-published/twk-updater.exe"
check "after the session's end the next run brings the new version" "$(record_version)" 600100
check "after the session's end the installation is the new version byte for byte" \
  "$(diff -r -x InstallationData.xml -x Uninstall.xml -x UpdateHistory.log -x InstalledFiles.idx -x 'TwkMPGame.exe.*' \
       "$work/big-new" "$install/MP" && echo same)" same
rm -rf "$work/big-old" "$work/big-new" "$work/big-published"

# Delivered by a web server: the same release served by nginx on loopback ports, over HTTP and
# over HTTPS with a test authority that CURL_CA_BUNDLE names, to an updater alone in its folder.
web=$work/web
mkdir -p "$web" "$work/alone"
cp "$windows/twk-updater.exe" "$work/alone/"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Twk Test CA' \
  -keyout "$web/ca.key" -out "$web/ca.pem" >/dev/null 2>&1
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=localhost' \
  -keyout "$web/server.key" -out "$web/server.csr" >/dev/null 2>&1
printf 'basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$web/server.ext"
openssl x509 -req -days 2 -in "$web/server.csr" -CA "$web/ca.pem" -CAkey "$web/ca.key" -CAcreateserial \
  -extfile "$web/server.ext" -out "$web/server.pem" >/dev/null 2>&1
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
http_port=$(free_port)
https_port=$(free_port)
cat >"$web/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $web/nginx.pid;
error_log $web/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  default_type application/octet-stream;
  client_body_temp_path $web/body;
  proxy_temp_path $web/proxy;
  fastcgi_temp_path $web/fastcgi;
  uwsgi_temp_path $web/uwsgi;
  scgi_temp_path $web/scgi;
  server { listen 127.0.0.1:$http_port; root $work/published; }
  server {
    listen 127.0.0.1:$https_port ssl;
    ssl_certificate $web/server.pem;
    ssl_certificate_key $web/server.key;
    root $work/published;
  }
}
CONF
nginx -p "$web" -c "$web/nginx.conf" -e "$web/error.log" </dev/null >/dev/null 2>&1 &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null || true' EXIT
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for _ in $(seq 200); do listening "$http_port" && listening "$https_port" && break; sleep 0.1; done
for scheme in http https; do
  port=$http_port
  [ $scheme = https ] && port=$https_port
  base="$scheme://localhost:$port/"
  # As for the unit suite, a run that Wine under load cut short is run once more; the first
  # attempt's output stays in the log.
  for attempt in 1 2; do
    install_old
    CURL_CA_BUNDLE=$(windows_path "$web/ca.pem") run_updater $'yes\nno\n' "$work/alone/twk-updater.exe" -updateUrl "$base"
    [ "$(record_version)" = 600100 ] && break
    echo "  over $scheme, attempt $attempt did not reach the new version; its output:"
    tail -n 15 "$work/out.txt" | sed 's/^/    /'
  done
  check "over $scheme: the run ends as on other systems" "$code" 1
  check "over $scheme: the record names the new version" "$(record_version)" 600100
  check "over $scheme: the installation is the new version byte for byte" \
    "$(diff -r -x InstallationData.xml -x Uninstall.xml -x UpdateHistory.log -x InstalledFiles.idx -x 'TwkMPGame.exe.*' \
         "$work/new" "$install/MP" && echo same)" same
  check "over $scheme: the history names the address" "$(sed 's/^.* //' "$install/MP/UpdateHistory.log" | tr -d '\r')" \
    "${base}patch_581582_600100"
done
# Without the authority's bundle the server is not trusted: nothing changes.
install_old
run_updater $'no\n' "$work/alone/twk-updater.exe" -updateUrl "https://localhost:$https_port/"
check "over https without the authority: the version stays" "$(record_version)" 590000
check "over https without the authority: the files stay" \
  "$(diff -r -x InstallationData.xml "$work/old" "$install/MP" >/dev/null && echo same)" same
check "over https without the authority: the release is not found" "$(grep -c 'File not found.' "$work/out.txt")" 1
kill $nginx_pid
wait $nginx_pid 2>/dev/null || true

if [ $failures -ne 0 ]; then
  echo "--- the updater's last output:"
  cat "$work/out.txt"
  exit 1
fi
echo "windows end-to-end: all checks passed"
