#!/usr/bin/env bash
# package.sh [WINDOWS-BUILD-DIR]: stages what importador.exe needs into WINDOWS-BUILD-DIR/stage
# (the DLLs it and Qt's platform and style plugins load, found by following their imports; Qt's
# cross build has no windeployqt) and makes WINDOWS-BUILD-DIR/importador-setup.exe with makensis
# from dist/windows/importador.nsi. Needs the build with Qt (scripts/windows/build.sh). Prints
# the installer's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build-windows}" && pwd)
bin=$build/bin
[ -f "$bin/importador.exe" ] || { echo "package.sh: no $bin/importador.exe (Qt for Windows missing?)" >&2; exit 1; }
[ -f "$bin/importador.com" ] || { echo "package.sh: no $bin/importador.com" >&2; exit 1; }
qt_dir=$(sed -n 's/^Qt6_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
qt=$(cd "$qt_dir/../../.." && pwd)
objdump=x86_64-w64-mingw32-objdump

stage=$build/stage
rm -rf "$stage"
mkdir -p "$stage/platforms"
cp "$bin/importador.exe" "$bin/importador.com" "$stage/"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
if compgen -G "$qt/plugins/styles/*.dll" >/dev/null; then
  mkdir -p "$stage/styles"
  cp "$qt/plugins/styles/"*.dll "$stage/styles/"
fi

# Every DLL imported by what is staged, found in the build's bin or Qt's bin; the rest are
# the system's own.
todo=("$stage/importador.exe" "$stage"/platforms/*.dll)
[ -d "$stage/styles" ] && todo+=("$stage"/styles/*.dll)
while [ ${#todo[@]} -gt 0 ]; do
  file=${todo[0]}
  todo=("${todo[@]:1}")
  while read -r dll; do
    [ -f "$stage/$dll" ] && continue
    for dir in "$bin" "$qt/bin"; do
      if [ -f "$dir/$dll" ]; then
        cp "$dir/$dll" "$stage/"
        todo+=("$stage/$dll")
        break
      fi
    done
  done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done

# Without their debugging information (the build's own copies keep it): importador.exe and
# importador.com are about 25 MB each with it, under 1 MB without; MinGW's libstdc++ 23 MB.
# Resources, imports and exports stay.
find "$stage" -type f -name '*.[de][lx][le]' -o -type f -name '*.com' |
  while read -r f; do x86_64-w64-mingw32-strip --strip-debug "$f"; done

# One line per staged file to install it and one to delete it, nothing by wildcard.
files=$build/files.nsh
{
  echo "!macro InstallFiles"
  (cd "$stage" && find . -type d | sort) | while read -r dir; do
    dir=${dir#.}
    echo "  SetOutPath \"\$INSTDIR${dir//\//\\}\""
    (cd "$stage$dir" && find . -maxdepth 1 -type f | sort) | while read -r f; do
      echo "  File \"$stage$dir/${f#./}\""
    done
  done
  echo "!macroend"
  echo "!macro UninstallFiles"
  (cd "$stage" && find . -type f | sort) | while read -r f; do
    f=${f#./}
    echo "  Delete \"\$INSTDIR\\${f//\//\\}\""
  done
  (cd "$stage" && find . -mindepth 1 -type d | sort -r) | while read -r dir; do
    dir=${dir#./}
    echo "  RMDir \"\$INSTDIR\\${dir//\//\\}\""
  done
  echo "!macroend"
} >"$files"

version=$(sed -n 's/^project(importador VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
makensis -V2 -DFILES="$files" -DVERSION="$version" -DOUTFILE="$build/importador-setup.exe" \
  -DICON="$root/dist/windows/importador.ico" "$root/dist/windows/importador.nsi" >&2
echo "$build/importador-setup.exe"
