#!/usr/bin/env bash
# build.sh [BUILD-DIR]: the Windows build, made on this Debian machine: BUILD-DIR/bin (default
# build-windows/bin) gets importador.exe with every DLL it needs beside it (Qt's, with
# platforms/qwindows.dll, Connector/C's and MinGW's runtime), and the Windows test programs.
# Connector/C and GoogleTest come from the cache (built in a few minutes when missing); Qt for
# Windows too, built when missing (about an hour on two cores) unless IMPORTADOR_WIN_QT=cached,
# which builds only what needs no Qt when Qt's cache is empty. Prints the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-windows}
cache=${IMPORTADOR_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/importador-windows}
export IMPORTADOR_WIN_CACHE=$cache

bash "$root/scripts/windows/install-deps.sh" >&2
deps=$(bash "$root/scripts/windows/build-deps.sh")

# Qt for Windows of the version of Debian's own Qt host tools, complete in the cache.
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
qt=""
for done in "$cache/qt-${qt_version%%+*}-"*/.complete; do
  [ -f "$done" ] && qt=$(dirname "$done")
done
if [ -z "$qt" ] && [ "${IMPORTADOR_WIN_QT:-build}" != cached ]; then
  qt=$(bash "$root/scripts/windows/build-qt.sh")
fi

qt_options=()
if [ -n "$qt" ]; then
  # Qt's Windows packages run the host's moc and uic: Debian's own Qt of the same version.
  qt_options=(-DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
fi
export IMPORTADOR_WIN_PREFIX="$deps${qt:+;$qt}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIMPORTADOR_BENCH=OFF \
  -DGTest_DIR="$deps/lib/cmake/GTest" "${qt_options[@]}" >&2
cmake --build "$build" >&2
echo "$build"
