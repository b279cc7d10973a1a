#!/usr/bin/env bash
# One job as a Slurm job array, one task per shard; every node sees the
# source, the destination, the job file and the log folder under the same
# paths. Each task writes its log to logs/shard-K.log (its messages to
# logs/shard-K.err) in the folder sbatch was called from; create logs/ first.
#
#   mkdir -p logs
#   sbatch --array=1-8 deploy/slurm-array.sbatch /shared/job.bsc \
#       --source /shared/pics --dest /shared/out
#   deploy/merge-logs.sh logs > log.txt      # when all tasks have ended
#
# The array must count from 1 (--array=1-N): task K of N runs shard K/N.
# --only-missing lets a requeued or repeated task resume: the files whose
# outputs are complete are skipped (their log lines say so). PIXMILL_CLI
# names the program (default: pixmill-cli on the PATH).
#SBATCH --job-name=pixmill
#SBATCH --array=1-4
#SBATCH --ntasks=1
#SBATCH --output=logs/shard-%a.log
#SBATCH --error=logs/shard-%a.err
set -euo pipefail
exec "${PIXMILL_CLI:-pixmill-cli}" "$@" --only-missing \
  --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT"
