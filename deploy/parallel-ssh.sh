#!/usr/bin/env bash
# One job as SHARDS shards over several machines with GNU parallel and SSH.
# Every machine sees the source, the destination, the job file and LOGDIR
# under the same paths (a shared file system), and has pixmill-cli
# installed; each shard writes its log to LOGDIR/shard-K.log.
#
#   PIXMILL_SSHLOGIN=2/alpha,2/beta deploy/parallel-ssh.sh 4 /shared/logs \
#       /shared/job.bsc --source /shared/pics --dest /shared/out
#   deploy/merge-logs.sh /shared/logs > log.txt
#
# PIXMILL_SSHLOGIN is GNU parallel's --sshlogin list ("N/host" runs N
# shards at once on host; ":" is this machine). Use absolute paths: the
# shards run in this folder's path on the other machines. Add --only-missing
# to resume a job after a machine was lost. PIXMILL_CLI names the program
# on the other machines (default: pixmill-cli on their PATH).
set -euo pipefail
shards=$1 logs=$2
shift 2
mkdir -p "$logs"
command=$(printf '%q ' "${PIXMILL_CLI:-pixmill-cli}" "$@")
logs=$(printf '%q' "$(cd "$logs" && pwd)")
exec parallel --will-cite --sshlogin "${PIXMILL_SSHLOGIN:?set PIXMILL_SSHLOGIN to the machines}" \
  --workdir . --halt never \
  "$command --shard {}/$shards > $logs/shard-{}.log" ::: $(seq 1 "$shards")
