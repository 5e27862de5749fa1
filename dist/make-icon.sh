#!/usr/bin/env bash
# make-icon.sh: redraws the program's icon with ImageMagick: dist/importador.png (256 px, the
# window's icon on Linux) and dist/windows/importador.ico (256, 48, 32 and 16 px, the Windows
# executable's, its shortcuts' and the installed programs list's).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
convert -size 256x256 xc:none \
  -fill '#1f5fa8' -draw 'roundrectangle 8,8 247,247 36,36' \
  -fill '#ffffff' -draw 'rectangle 52,150 204,206' \
  -fill '#1f5fa8' -draw 'rectangle 68,150 188,170' \
  -fill '#f2b705' -draw 'rectangle 108,40 148,118' -draw 'polygon 78,112 178,112 128,168' \
  -depth 8 -strip "PNG32:$here/importador.png"
convert "$here/importador.png" -depth 8 -define icon:auto-resize=256,48,32,16 \
  "$here/windows/importador.ico"
