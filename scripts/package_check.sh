#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would meet it: the
# desktop entry and the AppStream file validate, `apt-get install ./….deb`
# installs it, the installed program starts on a virtual display and shows
# its window on the accessibility bus, the entries it writes (autostart and
# launcher) name the installed program, and the package is removed again.
# Run as root (CI); it installs into this machine and removes it at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-deb}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DKAVRELO_WERROR=ON \
  -DKAVRELO_BUILD_TESTS=OFF -DKAVRELO_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$BUILD_DIR" >/dev/null
desktop-file-validate "$stage/usr/share/applications/KavreloMinnesKort.desktop"
appstreamcli validate --no-net "$stage"/usr/share/metainfo/*.metainfo.xml

rm -f "$BUILD_DIR"/kavrelo-viziredova_*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
deb=$(realpath "$BUILD_DIR"/kavrelo-viziredova_*.deb)
echo "package: $deb"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "$deb" >/dev/null
trap 'rm -rf "$stage"; apt-get remove -y -qq kavrelo-viziredova >/dev/null' EXIT
ns=(unshare -pf --mount-proc --kill-child)
"${ns[@]}" dbus-run-session -- /usr/bin/python3 scripts/installed_check.py /usr/bin/KavreloMinnesKort
apt-get remove -y -qq kavrelo-viziredova >/dev/null
trap 'rm -rf "$stage"' EXIT
if [ -e /usr/bin/KavreloMinnesKort ]; then
  echo "the package left /usr/bin/KavreloMinnesKort behind"
  exit 1
fi
echo "package check passed"
