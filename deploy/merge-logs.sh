#!/usr/bin/env bash
# Merges the per-shard logs LOGDIR/shard-1.log .. shard-N.log in shard order
# into the log one run would have written, on standard output. The shards
# are contiguous slices of the sorted file list, so their logs follow each
# other. Fails, naming it, when a shard's log is missing.
#
#   deploy/merge-logs.sh logs > log.txt
set -euo pipefail
logs=$1
shopt -s nullglob
n=0
for log in "$logs"/shard-*.log; do
  k=${log##*/shard-}
  k=${k%.log}
  [[ $k =~ ^[0-9]+$ ]] && ((k > n)) && n=$k
done
[ "$n" -gt 0 ] || { echo "merge-logs: no shard-K.log in $logs" >&2; exit 1; }
for ((k = 1; k <= n; k++)); do
  [ -f "$logs/shard-$k.log" ] || { echo "merge-logs: $logs/shard-$k.log is missing" >&2; exit 1; }
  cat "$logs/shard-$k.log"
done
