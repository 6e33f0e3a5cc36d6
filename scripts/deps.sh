#!/usr/bin/env bash
# Installs the Debian packages Torvane needs to build, run and test.
# Idempotent and quick when everything is already there.
set -euo pipefail
PKGS=(build-essential cmake ninja-build pkg-config
      qt6-base-dev qt6-tools-dev qt6-l10n-tools libgl-dev
      libpcap-dev libsqlite3-dev libssl-dev libtinyxml2-dev libxlsxwriter-dev libspdlog-dev
      libgtest-dev libgmock-dev libbenchmark-dev libzip-dev libfreexl-dev libcli11-dev nlohmann-json3-dev libsodium-dev
      nginx-light iproute2 libcap2-bin
      dpkg-dev file)
if [ "${1:-}" = "--test" ]; then
  PKGS+=(tftp-hpa tftpd-hpa curl tshark sqlite3 python3-openpyxl xvfb xauth openbox xdotool x11-utils time bc
         lintian desktop-file-utils passwd man-db bash-completion
         clang libclang-rt-dev llvm)  # the fuzz targets: clang, libFuzzer, llvm-symbolizer
fi
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # As root $SUDO is empty: never write "$SUDO -E", which would run "-E".
  ${SUDO:+$SUDO -E} apt-get update -q
  ${SUDO:+$SUDO -E} apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
