#!/usr/bin/env bash
# Builds the release launcher with the community's servers, packs it as a .deb and checks the
# package as Debian's tools do: lintian must report nothing (no error, warning or note), the
# desktop entry and the AppStream metadata must validate.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target corvane-launcher
(cd build/release && cpack -G DEB >/dev/null)

version=$(sed -n 's/^project(corvane_launcher VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
deb=$(ls build/release/corvane-launcher_"$version"_*.deb)
contents=build/release/deb-contents
rm -rf "$contents"
dpkg-deb -x "$deb" "$contents"

echo "== lintian $deb"
# Lintian would rather not run as root; CI has no other user, and it only reads the package.
status=0
report=$(lintian --display-info --allow-root "$deb" 2>&1) || status=$?
if [ "$status" -ne 0 ] || [ -n "$report" ]; then
    echo "$report"
    echo "lintian reported the above on $deb" >&2
    exit 1
fi
echo "lintian: nothing to report"

echo "== desktop-file-validate"
desktop-file-validate "$contents/usr/share/applications/corvane-launcher.desktop"
echo "desktop entry: valid"

echo "== appstreamcli validate"
# No network here: the screenshot's address is checked for its form, not fetched.
appstreamcli validate --no-net --explain "$contents/usr/share/metainfo/kr.corvane.launcher.metainfo.xml"

echo "$deb"
