#!/usr/bin/env bash
# build-qt.sh: Qt Core, Gui, Widgets and Test for Windows (MinGW-w64), from Debian's source
# package of the version of Debian's own Qt host tools, installed into the Windows cache folder
# and reused while present. Takes about an hour on two cores; prints the install prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cache=${IMPORTADOR_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/importador-windows}
jobs=${IMPORTADOR_JOBS:-$(nproc)}

# Only what the window needs: no OpenGL, network, SQL, D-Bus or ICU; bundled image and text
# libraries, so the DLLs need nothing beyond MinGW's runtime. Debian's source leaves out the
# tablet header (wintab.h), so tablet input is off; without Direct2D, the DirectWrite 3 font
# database does not link, so fonts come through GDI.
options=(
  -release -shared -opensource -confirm-license -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-feature-network -no-feature-sql -no-feature-xml
  -no-feature-concurrent -no-feature-printsupport -no-feature-vulkan -no-feature-direct2d
  -no-feature-sql-sqlite -no-feature-tabletevent -no-feature-directwrite3 -no-libjpeg -no-freetype -no-fontconfig -no-zstd -no-openssl
  -qt-zlib -qt-pcre -qt-libpng -qt-harfbuzz -no-pch
)
version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
key=$(printf '%s\n' "$version" "${options[@]}" |
  sha256sum | cut -c1-12)
prefix="$cache/qt-${version%%+*}-$key"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

src=$(bash "$root/scripts/windows/fetch-source.sh" qt6-base "$cache/src")
# One build folder per Qt version: a change of options reconfigures it and rebuilds only what
# the change touches.
build="$cache/build-qt-${version%%+*}"
mkdir -p "$build"
cd -P "$build"
if [ ! -f build.ninja ] || [ "$(cat .options-key 2>/dev/null)" != "$key" ]; then
  # Qt's installed CMake files name the toolchain file: keep a copy beside the build, not a
  # path into whichever checkout started it.
  cp "$root/cmake/mingw-w64-x86_64.cmake" "$cache/toolchain-qt.cmake"
  "$src/configure" -prefix "$prefix" -xplatform win32-g++ \
    -qt-host-path /usr "${options[@]}" -- \
    -DCMAKE_TOOLCHAIN_FILE="$cache/toolchain-qt.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR= -DFEATURE_tabletevent=OFF -DFEATURE_directwrite3=OFF >&2
  echo "$key" >.options-key
fi
cmake --build . --parallel "$jobs" >&2
cmake --install . >&2
touch "$prefix/.complete"
echo "$prefix"
