#!/bin/sh
# Runs inside the unpacked setup file (makeself): refuses a run without root, checks the Debian packages
# the programs need (packages.txt; installs the missing ones with apt-get when allowed, else lists them and
# stops), then lets velmar-setup lay the programs into the installation folder and set up the PC.
#   sh VelmarPay-<version>-setup.sh [--prefix /opt/VelmarPay] [--db-port 3307] [--yes]
set -eu

usage() {
  echo "kullanım: sh VelmarPay-setup.sh [--prefix KLASÖR] [--db-port PORT] [--yes]" >&2
  exit 2
}

prefix=/opt/VelmarPay
port=
yes=0
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) [ $# -ge 2 ] || usage; prefix=$2; shift 2 ;;
    --prefix=*) prefix=${1#--prefix=}; shift ;;
    --db-port) [ $# -ge 2 ] || usage; port=$2; shift 2 ;;
    --db-port=*) port=${1#--db-port=}; shift ;;
    --yes | -y) yes=1; shift ;;
    *) echo "Bilinmeyen seçenek: $1" >&2; usage ;;
  esac
done

if [ "$(id -u)" -ne 0 ]; then
  echo "VelmarPay kurulumu yönetici (root) olarak çalıştırılmalı (sudo sh ...); hiçbir şey değiştirilmedi." >&2
  exit 1
fi

missing=
while read -r package; do
  [ -n "$package" ] || continue
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing="$missing $package"
done <packages.txt

if [ -n "$missing" ]; then
  echo "Eksik Debian paketleri:$missing"
  if [ "$yes" -eq 0 ] && [ -t 0 ]; then
    printf 'apt-get ile kurulsun mu? [e/H] '
    read -r answer || answer=
    case "$answer" in e | E | evet | y | Y) yes=1 ;; esac
  fi
  if [ "$yes" -ne 1 ]; then
    echo "Kurulum durdu: önce şunu çalıştırın: apt-get install$missing (ya da bu dosyayı --yes ile)" >&2
    exit 1
  fi
  # shellcheck disable=SC2086 # one word per package
  DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing ||
    { echo "Kurulum durdu: paketler kurulamadı:$missing" >&2; exit 1; }
fi

here=$(pwd)
if [ -n "$port" ]; then
  exec "$here/tree/VelmarServis/velmar-setup" install --from "$here/tree" --prefix "$prefix" --db-port "$port"
fi
exec "$here/tree/VelmarServis/velmar-setup" install --from "$here/tree" --prefix "$prefix"
