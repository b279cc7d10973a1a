#!/usr/bin/env bash
# One job as SHARDS shards on this machine with GNU parallel (package
# "parallel"); each shard writes its log to LOGDIR/shard-K.log.
#
#   deploy/parallel-local.sh SHARDS LOGDIR [pixmill-cli arguments...]
#   deploy/parallel-local.sh 2 logs job.bsc --source /pics --dest /out
#   deploy/merge-logs.sh logs > log.txt
#
# Add --only-missing to the arguments to resume a stopped job. PIXMILL_CLI
# names the program (default: pixmill-cli on the PATH); PIXMILL_JOBS the
# number of shards run at once (default: SHARDS). The exit code is the
# number of shards that did not end with 0 (see pixmill-cli --help).
set -euo pipefail
shards=$1 logs=$2
shift 2
mkdir -p "$logs"
# The arguments, quoted for the shell that GNU parallel starts.
command=$(printf '%q ' "${PIXMILL_CLI:-pixmill-cli}" "$@")
logs=$(printf '%q' "$(cd "$logs" && pwd)")
exec parallel --will-cite --jobs "${PIXMILL_JOBS:-$shards}" --halt never \
  "$command --shard {}/$shards > $logs/shard-{}.log" ::: $(seq 1 "$shards")
