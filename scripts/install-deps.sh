#!/usr/bin/env bash
# Installs this project's dependencies from Debian's packages, by group. Needs root (or sudo);
# without either, it names the command to run as root instead. Safe to run again: only what is
# missing is installed.
#
# Usage: scripts/install-deps.sh [GROUP]...     (no group: all of them)
#   run       the shared libraries the two programs load, for running a build made elsewhere
#             (the DEB package names its own dependencies)
#   build     compiler, CMake, Ninja and the benchmark's libraries: enough for tps_benchmark
#             alone (cmake -DTPS_BUILD_STAND_IN=OFF)
#   stand-in  build, plus what the stand-in node needs (a plain build makes both)
#   test      stand-in, plus GoogleTest and the tools the tests run: network namespaces
#             (unshare, ip), processes, the DEB package checks (dpkg-shlibdeps, lintian), man
#             pages, clang 14 with its runtime for the libFuzzer targets (scripts/fuzz.sh),
#             mold, which links the test programs faster, and gnuplot, which tps_compare
#             draws its pictures with
#   bench     stand-in, plus the load tools bench/compare.sh measures against, gnuplot for its
#             pictures, and perf and strace for looking closer
#   lint      test, plus clang-format and clang-tidy (clang-tidy reads a configured build)
#   interop-lean  the servers of the lean interop set scripts/test.sh runs (nginx, gunicorn),
#             tshark to read captures, openssl, and what runs them in network namespaces
#   interop   interop-lean, plus every other server and proxy scripts/interop.sh runs against
#   all       every group
set -euo pipefail

usage() {
  sed -n '/^# Usage:/,/^set /p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
}

declare -A packages includes
packages[run]="libssl3 libboost-url1.81.0 libboost-json1.81.0"
packages[build]="g++ cmake ninja-build pkg-config libboost1.81-dev libboost-url1.81-dev libssl-dev"
packages[stand-in]="libboost-json1.81-dev"
packages[test]="libgtest-dev iproute2 util-linux procps dpkg-dev groff-base lintian clang-14 libclang-rt-14-dev mold socat gnuplot-nox"
packages[bench]="nghttp2-client hey apache2-utils gnuplot-nox linux-perf strace liburing-dev"
packages[lint]="clang-format clang-tidy"
packages[interop-lean]="nginx-light gunicorn tshark curl openssl iproute2 util-linux bsdutils python3"
packages[interop]="apache2 lighttpd haproxy squid tinyproxy dante-server microsocks nodejs"
includes[stand-in]="build"
includes[test]="stand-in"
includes[bench]="stand-in"
includes[lint]="test"
includes[interop]="interop-lean"
groups_in_order=(run build stand-in test bench lint interop-lean interop)

wanted=()
add_group() {
  local group=$1 included
  for included in ${includes[$group]-}; do
    add_group "$included"
  done
  # shellcheck disable=SC2206  # the lists are words by design
  wanted+=(${packages[$group]})
}

[ $# -gt 0 ] || set -- all
for group in "$@"; do
  case $group in
    -h | --help) usage; exit 0 ;;
    all) for each in "${groups_in_order[@]}"; do add_group "$each"; done ;;
    *)
      if [ -z "${packages[$group]+set}" ]; then
        echo "install-deps.sh: unknown group '$group'" >&2
        usage >&2
        exit 2
      fi
      add_group "$group"
      ;;
  esac
done

missing=()
for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps.sh: missing ${missing[*]}" >&2
    echo "install-deps.sh: installing needs root, and sudo is not installed; as root, run:" >&2
    echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "install-deps.sh: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# Server packages start their service on installing; the interop tests start their own in
# private network namespaces, never on the host's ports. Where no policy says otherwise yet,
# one that forbids starting services stands for the length of the install.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  trap '"${as_root[@]}" rm -f "$policy"' EXIT
  printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 755 "$policy"
fi
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
