#!/usr/bin/env bash
# Installs what the project builds, tests and runs with, on Debian.
# A machine that already has everything is left alone: apt is not even asked.
set -euo pipefail

packages=(
  cmake g++ make pkgconf                  # the build
  libgtest-dev libgmock-dev googletest    # the tests
  libbenchmark-dev                        # bench/
  tmux                                    # the terminal smoke test
  libtinfo-dev ncurses-base ncurses-term  # the terminal's capabilities (terminfo)
  console-setup-linux                     # VGA console fonts, read at run time
  zlib1g-dev libpng-dev                   # reading the fonts, writing screens as PNG
  time util-linux                         # bench/: peak memory (GNU time), pinning to cores (taskset)
  dosfstools mtools                       # the judges of the disk images the tests write
  e2fsprogs                               # other systems' disks, which DOS must refuse
  genisoimage                             # makes the CD-ROM images the tests read
  fdisk mount                             # sfdisk makes partition tables, losetup loop devices (tests)
  coreutils findutils                     # what the scripts themselves use
  dpkg-dev file                           # cpack -G DEB: the libraries the programs need
  lintian                                 # judges the Debian package (install test)
)

# The fuzz targets want clang and its libFuzzer runtime: only for "setup.sh fuzz".
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "setup: missing packages (${missing[*]}) and not root; install them as root" >&2
    exit 1
  fi
fi

export DEBIAN_FRONTEND=noninteractive
if ! "${as_root[@]}" apt-get update </dev/null; then
  echo "setup: apt-get update failed" >&2
  exit 1
fi
if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    "${missing[@]}" </dev/null; then
  echo "setup: apt-get install failed for: ${missing[*]}" >&2
  exit 1
fi

# Trust what dpkg says, not apt's exit status alone.
for p in "${missing[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  if [ "$status" != installed ]; then
    echo "setup: $p is still not installed" >&2
    exit 1
  fi
done
