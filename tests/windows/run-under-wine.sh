#!/bin/sh
# Runs a Windows test program under wine for CTest. wine's helper processes
# outlive the program and would hold CTest's output pipe open: they get a
# file instead, which is copied out once the program has ended.
log=$(mktemp)
wine "$@" >"$log" 2>&1
status=$?
cat "$log"
rm -f "$log"
exit $status
