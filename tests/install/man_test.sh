#!/usr/bin/env bash
# The manual pages format without a single groff warning.
# Usage: man_test.sh MAN_DIR
set -euo pipefail
status=0
for page in "$1"/*.1; do
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  if [[ -n "$warnings" ]]; then
    echo "$page:"
    echo "$warnings"
    status=1
  fi
done
exit $status
