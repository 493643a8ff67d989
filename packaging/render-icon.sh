#!/bin/sh
# Renders txisp.svg as the 48x48 PNG installed beside it, for desktops that
# show pixels rather than SVG. Run it after changing the SVG and commit both;
# rsvg-convert (librsvg2-bin) writes the same bytes for the same SVG, which
# the test suite checks.
#
# Usage: packaging/render-icon.sh [OUTPUT.png]   (default: packaging/txisp-48.png)
set -eu
here=$(dirname "$0")
rsvg-convert --width 48 --height 48 --output "${1:-$here/txisp-48.png}" "$here/txisp.svg"
