#!/bin/sh
# Runs the command given, or ends with CTest's skip code when its program is
# not installed.
command -v "$1" >/dev/null 2>&1 || { echo "$1 is not installed: skipped"; exit 77; }
exec "$@"
