#!/bin/sh
# Usage: icon_is_rendered.sh PACKAGING_FOLDER
# Fails when txisp-48.png is not what render-icon.sh makes of txisp.svg: the
# SVG was changed and the PNG was not rendered again.
set -eu
command -v rsvg-convert >/dev/null 2>&1 || { echo "rsvg-convert is not installed: skipped"; exit 77; }
rendered=$(mktemp)
trap 'rm -f "$rendered"' EXIT
"$1/render-icon.sh" "$rendered"
cmp "$1/txisp-48.png" "$rendered"
