#!/usr/bin/env bash
# One job over a generated tree of a few hundred small images, run once and
# as 4 shards: by GNU parallel on this machine and over "SSH" to this
# machine (":"), and by the Slurm and Kubernetes recipes with their index
# variables set here (the scheduler simulated). Every way gives outputs
# identical to the one run's, every input in exactly one shard's log, and
# merged logs equal to the one run's log. Then --only-missing after deleting
# and ageing a few outputs redoes exactly those.
#
#   shards-test.sh PIXMILL-CLI SHARD-IMAGES DEPLOY-FOLDER
set -euo pipefail
cli=$1 images=$2 deploy=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v parallel > /dev/null || fail "GNU parallel is missing (scripts/install-deps installs it)"
shards=4
skipped='   skipped: the output exists and is not older than the input'

"$images" "$work/in" 300
# The job file (a Kubernetes pod finds it as $PIXMILL_DATA/job.bsc): PNG
# output, a script whose log lines show Index and the new width.
png=$("$cli" --list-formats | awk -F '\t' '/\(\*\.png\)/ { print $1 }')
[ -n "$png" ] || fail "no PNG format in --list-formats"
printf '%s\r\n' 'ResizeCanvas(Width+4,Height+2,2,1,#FF8040)' 'Index' 'Width' $'\x01' 'Folder=' \
  'DestFolder=' 'FormatString=File |f' "OutputFormat=$png" 'UseSlash=0' 'Recursive=1' > "$work/job.bsc"
job=("$work/job.bsc" --source "$work/in")

# The one run; the broken bitmap fails, so the exit code is 3.
code=0
"$cli" "${job[@]}" --dest "$work/one" > "$work/one.log" 2> "$work/one.err" || code=$?
[ "$code" -eq 3 ] || fail "one run: exit code $code"
files=$(grep -c '^File ' "$work/one.log")
[ "$files" -eq 301 ] || fail "one run logged $files files"
grep -q $'^ \xc2\xb7 ' "$work/one.log" || fail "one run: no error line for the broken file"

# --list: the shards' lists together are the whole list, each file once.
"$cli" "${job[@]}" --dest "$work/one" --list > "$work/list-all"
[ "$(wc -l < "$work/list-all")" -eq 301 ] || fail "--list: $(wc -l < "$work/list-all") lines"
: > "$work/list-shards"
for ((k = 1; k <= shards; k++)); do
  "$cli" "${job[@]}" --dest "$work/one" --list --shard "$k/$shards" >> "$work/list-shards"
done
cmp "$work/list-all" "$work/list-shards" || fail "--list of the shards differs from --list"
[ -z "$(cut -f1 "$work/list-all" | sort | uniq -d)" ] || fail "--list names a file twice"
[ "$(head -n1 "$work/list-all")" = "$work/in/b/img003.png	$work/one/b/img003.png" ] ||
  fail "--list line: $(head -n1 "$work/list-all")"

# Outputs, logs and merged log of a sharded run against the one run.
check_shards() {  # NAME DEST LOGDIR
  local name=$1 dest=$2 logs=$3
  diff -r "$work/one" "$dest" > "$work/diff" || fail "$name: outputs differ: $(head -n3 "$work/diff")"
  "$deploy/merge-logs.sh" "$logs" > "$work/merged" || fail "$name: merge-logs failed"
  cmp "$work/one.log" "$work/merged" || fail "$name: merged logs differ from the one run's log"
  local total=0 n
  for ((k = 1; k <= shards; k++)); do
    n=$(grep -c '^File ' "$logs/shard-$k.log" || true)
    [ "$n" -gt 0 ] || fail "$name: shard $k logged no file"
    total=$((total + n))
  done
  [ "$total" -eq 301 ] || fail "$name: the shards logged $total files"
  [ -z "$(cat "$logs"/shard-*.log | grep '^File ' | sort | uniq -d)" ] ||
    fail "$name: a file is in two shards' logs"
  echo "ok: $name"
}

export PIXMILL_CLI=$cli
code=0
"$deploy/parallel-local.sh" "$shards" "$work/par-logs" "${job[@]}" --dest "$work/par" || code=$?
[ "$code" -eq 1 ] || fail "parallel-local: $code shards failed, expected the broken file's one"
check_shards "GNU parallel" "$work/par" "$work/par-logs"

code=0
PIXMILL_SSHLOGIN=: "$deploy/parallel-ssh.sh" "$shards" "$work/ssh-logs" "${job[@]}" --dest "$work/ssh" ||
  code=$?
[ "$code" -eq 1 ] || fail "parallel-ssh: $code shards failed"
check_shards "GNU parallel --sshlogin" "$work/ssh" "$work/ssh-logs"

# Slurm: the array's tasks at once, each with its index variables and the
# log files that #SBATCH --output/--error name.
mkdir -p "$work/slurm/logs"
(
  cd "$work/slurm"
  for ((k = 1; k <= shards; k++)); do
    SLURM_ARRAY_TASK_ID=$k SLURM_ARRAY_TASK_COUNT=$shards bash "$deploy/slurm-array.sbatch" \
      "${job[@]}" --dest "$work/slurm/out" > "logs/shard-$k.log" 2> "logs/shard-$k.err" &
  done
  wait
) || true
grep -q '^#SBATCH --output=logs/shard-%a.log$' "$deploy/slurm-array.sbatch" || fail "sbatch log name"
check_shards "Slurm array" "$work/slurm/out" "$work/slurm/logs"

# Kubernetes: the container's script from the manifest, under /bin/sh, with
# JOB_COMPLETION_INDEX 0..3 and the volume as a folder.
manifest="$deploy/k8s-indexed-job.yaml"
sed -n '/^ *- |$/,/^ *volumeMounts:/p' "$manifest" | sed '1d;$d' > "$work/pod.sh"
[ -s "$work/pod.sh" ] || fail "no container script in $manifest"
grep -q "^  completions: $shards\$" "$manifest" || fail "completions is not $shards"
pod_shards=$(grep -A1 'name: PIXMILL_SHARDS' "$manifest" | sed -n 's/.*value: "\([0-9]*\)"/\1/p')
[ "$pod_shards" = "$shards" ] || fail "PIXMILL_SHARDS is '$pod_shards'"
data="$work/k8s"
mkdir -p "$data" "$work/bin"
cp -r "$work/in" "$data/in"
cp "$work/job.bsc" "$data/job.bsc"
ln -s "$cli" "$work/bin/pixmill-cli"
for ((i = 0; i < shards; i++)); do
  PATH="$work/bin:$PATH" JOB_COMPLETION_INDEX=$i PIXMILL_SHARDS=$pod_shards PIXMILL_DATA=$data \
    sh "$work/pod.sh" &
done
for ((i = 0; i < shards; i++)); do wait -n || fail "a pod ended with an error"; done
check_shards "Kubernetes Indexed Job" "$data/out" "$data/logs"

# --only-missing: delete a few outputs and age two others; the resumed run
# redoes exactly those (and the broken file, which has no output), and
# writes no other output.
dest="$work/par"
mapfile -t outputs < <(cut -f2 "$work/list-all" | grep -v /broken | sed "s#^$work/one/##")
redo=()
for i in 5 77 78 150 299; do rm "$dest/${outputs[$i]}"; redo+=("${outputs[$i]}"); done
for i in 12 200; do touch -d '2000-01-01' "$dest/${outputs[$i]}"; redo+=("${outputs[$i]}"); done
redo+=("Sub/broken.png")
printf '%s\n' "${redo[@]}" | sort > "$work/redo-expected"
"$cli" "${job[@]}" --dest "$dest" --only-missing --list | cut -f2 | sed "s#^$dest/##" | sort \
  > "$work/redo-listed"
cmp "$work/redo-expected" "$work/redo-listed" || fail "--only-missing --list: $(cat "$work/redo-listed")"
touch "$work/marker"
sleep 0.05
code=0
"$deploy/parallel-local.sh" "$shards" "$work/resume-logs" "${job[@]}" --dest "$dest" --only-missing ||
  code=$?
[ "$code" -eq 1 ] || fail "resume: $code shards failed"
diff -r "$work/one" "$dest" > "$work/diff" || fail "resume: outputs differ: $(head -n3 "$work/diff")"
"$deploy/merge-logs.sh" "$work/resume-logs" |
  awk -v skip="$skipped" '/^File / { if (name != "" && !done) print name; name = substr($0, 6); done = 0; next }
                          $0 == skip { done = 1 }
                          END { if (name != "" && !done) print name }' | sort > "$work/redone"
cmp "$work/redo-expected" "$work/redone" || fail "--only-missing redid: $(cat "$work/redone")"
find "$dest" -type f -newer "$work/marker" -printf '%P\n' | sort > "$work/rewritten"
grep -v broken "$work/redo-expected" | cmp - "$work/rewritten" || fail "rewritten: $(cat "$work/rewritten")"
[ "$(grep -c "^$skipped\$" <(cat "$work"/resume-logs/shard-*.log))" -eq $((301 - ${#redo[@]})) ] ||
  fail "skip lines"
echo "ok: --only-missing"

# Bad --shard values are refused with exit code 2 and a message.
for bad in 0/4 5/4 1/0 text; do
  code=0
  "$cli" "${job[@]}" --dest "$work/bad" --shard "$bad" > /dev/null 2> "$work/bad.err" || code=$?
  [ "$code" -eq 2 ] || fail "--shard $bad: exit code $code"
  grep -q -- "--shard" "$work/bad.err" || fail "--shard $bad: $(cat "$work/bad.err")"
  [ ! -e "$work/bad" ] || fail "--shard $bad wrote outputs"
done
echo "ok: bad --shard values"
