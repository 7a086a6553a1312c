#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12.
# Idempotent: quiet when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libboost1.81-dev libboost-url1.81-dev
  libssl-dev libcurl4-openssl-dev libsqlite3-dev nlohmann-json3-dev
  libprotobuf-dev protobuf-compiler libbrotli-dev
  libdbusmenu-glib-dev libnotify-dev libsodium-dev
  libx11-dev libxtst-dev libxrandr-dev libxfixes-dev libpng-dev
  libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-composite0-dev libxcb-xtest0-dev
  libxcb-shape0-dev libxcb-damage0-dev libxcb-xfixes0-dev
  libgtest-dev googletest clang libclang-rt-14-dev
  xvfb xauth dbus-x11 at-spi2-core bubblewrap xdotool openssl python3-gi
  fonts-noto-cjk fonts-noto-color-emoji
  poppler-utils unzip file curl imagemagick dbus-bin
  wrk nginx
  openbox xcompmgr hsetroot xterm x11-apps x11-utils
  nodejs npm
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  # nodejs/npm may come from outside Debian on some machines: a working node is enough.
  if [[ $p == nodejs || $p == npm ]] && command -v "${p/nodejs/node}" >/dev/null 2>&1; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Interface packages: reinstall only when the lock file changed since the last install.
if [[ -f ui/package-lock.json ]]; then
  stamp=ui/node_modules/.deps-stamp
  sum=$(sha256sum ui/package-lock.json | cut -d' ' -f1)
  if [[ ! -f $stamp || $(cat "$stamp") != "$sum" ]]; then
    echo "install-deps: npm ci in ui/"
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
    echo "$sum" >"$stamp"
  fi
fi
if [[ -f e2e/package-lock.json ]]; then
  stamp=e2e/node_modules/.deps-stamp
  sum=$(sha256sum e2e/package-lock.json | cut -d' ' -f1)
  if [[ ! -f $stamp || $(cat "$stamp") != "$sum" ]]; then
    echo "install-deps: npm ci in e2e/"
    (cd e2e && npm ci --no-audit --no-fund --loglevel=error)
    echo "$sum" >"$stamp"
  fi
fi
