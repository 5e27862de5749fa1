#!/usr/bin/env bash
# build-deps.sh: MariaDB Connector/C and GoogleTest for Windows (MinGW-w64), from Debian's own
# source packages, installed into one prefix of the Windows cache folder keyed by their versions
# and options, and reused while present. Prints the prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cache=${IMPORTADOR_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/importador-windows}
jobs=${IMPORTADOR_JOBS:-$(nproc)}
toolchain=$root/cmake/mingw-w64-x86_64.cmake

mariadb_src=$(bash "$root/scripts/windows/fetch-source.sh" mariadb "$cache/src")
gtest_src=$(bash "$root/scripts/windows/fetch-source.sh" googletest "$cache/src")

# Schannel: Windows' own TLS, so the DLL needs no OpenSSL beside it. The authentication
# methods the program may accept are built into the DLL, so no plugin folder is needed; all but
# caching_sha2_password, which the program brings itself (it sends the password only over
# verified TLS) and registers in the library's place.
cc_options=(
  -DWITH_SSL=SCHANNEL -DWITH_UNIT_TESTS=OFF -DWITH_CURL=OFF -DCMAKE_BUILD_TYPE=Release
  -DCLIENT_PLUGIN_CLIENT_ED25519=STATIC -DCLIENT_PLUGIN_CACHING_SHA2_PASSWORD=OFF
  -DCLIENT_PLUGIN_SHA256_PASSWORD=STATIC -DCLIENT_PLUGIN_MYSQL_CLEAR_PASSWORD=STATIC
  -DCLIENT_PLUGIN_DIALOG=STATIC -DCLIENT_PLUGIN_AUTH_GSSAPI_CLIENT=OFF
)
gtest_options=(-DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF -DCMAKE_BUILD_TYPE=Release)
key=$(printf '%s\n' "$(basename "$mariadb_src")" "$(basename "$gtest_src")" "${cc_options[@]}" \
  "${gtest_options[@]}" "$(cat "$toolchain")" | sha256sum | cut -c1-12)
prefix="$cache/deps-$key"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
rm -rf "$prefix"

build="$cache/build-deps-$key"
rm -rf "$build"
cmake -S "$mariadb_src/libmariadb" -B "$build/connector-c" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_CROSSCOMPILING_EMULATOR= \
  -DCMAKE_INSTALL_PREFIX="$prefix" "${cc_options[@]}" >&2
cmake --build "$build/connector-c" --parallel "$jobs" >&2
cmake --install "$build/connector-c" >&2

cmake -S "$gtest_src" -B "$build/googletest" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_CROSSCOMPILING_EMULATOR= \
  -DCMAKE_INSTALL_PREFIX="$prefix" "${gtest_options[@]}" >&2
cmake --build "$build/googletest" --parallel "$jobs" >&2
cmake --install "$build/googletest" >&2

rm -rf "$build"
touch "$prefix/.complete"
echo "$prefix"
