#!/usr/bin/env bash
# Runs the program's main job on the bundled example.
set -euo pipefail
bin="$1"
cd "$(dirname "$0")"
"$bin" -A -c vantrel.cfg -i audio.list -o feature.list -S demo
