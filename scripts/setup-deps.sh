#!/usr/bin/env bash
# Installs the Debian packages the suite builds and tests with, when any is missing.
# As root through apt-get, otherwise through sudo; names the packages when neither works.
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libmpg123-dev libsndfile1-dev
          libsoxr-dev libgtest-dev fonts-dejavu-core lame sox mpg123 clang libclang-rt-14-dev
          desktop-file-utils libxml2-utils shared-mime-info man-db dpkg-dev
          clang-format locales lintian python3 python3-numpy libpulse-dev pipewire pipewire-pulse
          wireplumber dbus-daemon dbus-bin pulseaudio-utils espeak-ng)

# The suite must pass in every language; CI runs it once under German, whose locale a fresh
# machine lacks: made here when it is missing (as root, or through sudo without a password).
make_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' && return 0
  if [[ $(id -u) -eq 0 ]]; then
    localedef -i de_DE -f UTF-8 de_DE.UTF-8
  elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo -n localedef -i de_DE -f UTF-8 de_DE.UTF-8
  else
    echo "note: the locale de_DE.UTF-8 is missing; a run under LANG=de_DE.UTF-8 falls back to C" >&2
  fi
}

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  make_locale
  exit 0
fi

echo "Installing missing packages: ${missing[*]}" >&2
if [[ $(id -u) -eq 0 ]]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
elif command -v sudo >/dev/null 2>&1; then
  sudo apt-get update -qq
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "error: these Debian packages are missing and cannot be installed without root or sudo:" >&2
  echo "  ${missing[*]}" >&2
  echo "install them with: apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
make_locale
