#!/usr/bin/env bash
# Fetches Debian source packages and unpacks them (their patches applied) into a folder, with an apt
# source list of its own so that the machine's apt configuration stays as it is.
# Usage: scripts/debian-source.sh FOLDER PACKAGE[=VERSION]...
# Needs apt-get, dpkg-source (dpkg-dev) and deb.debian.org.
set -euo pipefail
folder=$1
shift
apt=$folder/apt
mkdir -p "$apt/lists/partial"
cat >"$apt/sources.list" <<LIST
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
LIST
options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/none"
         -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
# As root apt would hand the download to its own user, who cannot write into the folder.
[ "$(id -u)" -eq 0 ] && options+=(-o APT::Sandbox::User=root)
apt-get -qq "${options[@]}" update
cd "$folder" && apt-get -qq "${options[@]}" source "$@" >/dev/null
