#!/usr/bin/env bash
# Installs what building, running and testing Tarnwick needs on Debian 12.
# Idempotent: packages already present are not touched, and apt is not
# consulted at all when nothing is missing.
set -euo pipefail

cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libssl-dev libcrypt-dev libre2-dev libutf8proc-dev libsystemd-dev
  libcurl4-openssl-dev
  # SSH sources read over SFTP with libssh; the integration tests start
  # OpenSSH's own sshd (with its sftp server) on 127.0.0.1.
  libssh-dev openssh-server openssh-sftp-server
  # FTP sources' integration tests start Debian's pyftpdlib FTP server on
  # 127.0.0.1, run with the system python3 (which also serves their HTTP).
  python3 python3-pyftpdlib
  # The dashboard's browser tests drive Debian's Chromium (web/test/); a
  # font with a monospace face makes their screenshots readable.
  chromium fonts-dejavu-core
)
# The Debian package (make package) and its test in make test:
# dpkg-shlibdeps and dpkg-deb, and lintian to check the result. make run
# needs none of them.
if [ "${TARNWICK_DEPS:-}" = test ]; then
  packages+=(dpkg-dev lintian)
  # systemd-analyze rates the units' exposure; ip makes the network
  # namespaces of the redirect tests; useradd the second local account of
  # the first-run tests.
  packages+=(systemd iproute2 passwd)
  # make test checks the C++ files' format with Debian's clang-format.
  packages+=(clang-format)
fi
# The fuzz targets (make fuzz) build with clang and its libFuzzer runtime.
if [ "${FUZZ:-0}" = 1 ]; then
  packages+=(clang-16 libclang-rt-16-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js may come from elsewhere than Debian (its own npm bundled); only
# ask apt for it when the commands are missing.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

# Web libraries, pinned by web/package-lock.json.
if [ -f web/package-lock.json ]; then
  stamp=web/node_modules/.package-lock.json
  if [ ! -f "$stamp" ] || [ web/package-lock.json -nt "$stamp" ]; then
    (cd web && npm ci --no-audit --no-fund)
  fi
fi
