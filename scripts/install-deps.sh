#!/usr/bin/env bash
# Installs every build and test dependency of txisp from Debian 12 packages.
# Idempotent: packages already present are not touched, and nothing is fetched
# when all of them are installed. Works as root and through sudo.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  # compiles again only what changed, across presets and clones
  ccache
  zlib1g-dev libminizip-dev libudev-dev nettle-dev
  qt6-base-dev
  libfmt-dev libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev
  # the database store (src/store) and the server its tests and bench start
  # in a temporary folder of their own
  libpq-dev postgresql-15
  # the checks of what the window installs for the desktop (tests/packaging)
  appstream desktop-file-utils librsvg2-bin
  # the Debian package and its checks (tests/cli): dpkg-shlibdeps and
  # dpkg-buildflags, the station service's verifier, the completion's shells
  dpkg-dev file lintian systemd bash fish
  # the fuzz targets (fuzz/): clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-dev
  # the kernel tests' VM (tests/kernel): qemu, its boot image's tools
  qemu-system-x86 qemu-system-data seabios busybox-static cpio kmod xz-utils zstd gzip
  binutils gcc libc6-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages are installed"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  run=()
elif command -v sudo >/dev/null 2>&1; then
  run=(sudo)
else
  echo "install-deps: missing packages (${missing[*]}) and neither root nor sudo" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The server package would make and start a system cluster; the tests make
# their own. createcluster.conf reads this folder, and a file of our own
# there does not clash with the package's configuration files.
if [[ " ${missing[*]} " == *" postgresql-15 "* ]]; then
  "${run[@]}" mkdir -p /etc/postgresql-common/createcluster.d
  echo "create_main_cluster = false" |
    "${run[@]}" tee /etc/postgresql-common/createcluster.d/txisp-no-main-cluster.conf >/dev/null
fi
"${run[@]}" apt-get update -q
"${run[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
