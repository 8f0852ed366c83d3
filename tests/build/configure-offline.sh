#!/usr/bin/env bash
# Configures a clean build tree with the network cut and the package tools out of reach: a
# configure must need neither. The package tools are stand-ins that note each call and fail, so a
# configure that asks one of them anything is caught even where it would have coped with the
# failure. The pinned tinyxml2 is built in that tree too. Says how the network was cut.
# Usage: tests/build/configure-offline.sh SOURCE_DIR WORK_DIR GENERATOR C_COMPILER CXX_COMPILER
set -euo pipefail
source=$1 work=$2 generator=$3 cc=$4 cxx=$5

rm -rf "$work"
mkdir -p "$work/bin"
calls=$work/package-tool-calls
for tool in apt apt-get apt-cache dpkg dpkg-query dpkg-source; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 100\n' "$tool" "$calls" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done

# A network namespace of its own has only a loopback interface, and that one down. Without the
# right to make one (not root, no user namespaces) every proxy variable names a port on loopback
# where nothing listens: apt, curl and CMake's downloads all go through it and are refused.
if unshare -n true 2>/dev/null; then
  cut=(unshare -n) how="unshare -n (a network namespace of its own)"
elif unshare -rn true 2>/dev/null; then
  cut=(unshare -rn) how="unshare -rn (a network namespace in a user namespace)"
else
  refused=http://127.0.0.1:9
  cut=(env http_proxy=$refused https_proxy=$refused ftp_proxy=$refused all_proxy=$refused
       HTTP_PROXY=$refused HTTPS_PROXY=$refused FTP_PROXY=$refused ALL_PROXY=$refused no_proxy= NO_PROXY=)
  how="a proxy that refuses everything ($refused)"
fi
echo "network cut by $how"

run() {
  "${cut[@]}" env PATH="$work/bin:$PATH" "$@" >"$work/log" 2>&1 || {
    cat "$work/log"
    echo "FAILED with the network cut: $*"
    exit 1
  }
}
run cmake -S "$source" -B "$work/build" -G "$generator" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DTWK_WERROR=ON
run cmake --build "$work/build" --target twk_tinyxml2
if [ -s "$calls" ]; then
  echo "the configure ran package tools:"
  cat "$calls"
  exit 1
fi
echo "configured and built tinyxml2 offline in $work/build"
