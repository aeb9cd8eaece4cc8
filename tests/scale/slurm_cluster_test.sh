#!/usr/bin/env bash
# scripts/vantrel-slurm on a real single-node Slurm cluster: the test starts
# munged, slurmctld and slurmd with a configuration of its own (loopback
# address, free ports, state, spool, logs and sockets in a temporary folder),
# runs the bundled example through the script and compares the outputs with
# those of single-process runs, then stops the daemons and removes the folder,
# also when a check fails.
#
#   slurm_cluster_test.sh VANTREL-PROGRAM SOURCE-DIR
#
# Skipped (status 77) where the daemons cannot run: not root, or Slurm and
# munge not installed.
set -euo pipefail
prog=$(realpath "$1")
src=$(realpath "$2")
script=$src/scripts/vantrel-slurm
# The program under test, also for the script.
export VANTREL=$prog
source "$src/tests/scale/common.sh"

[[ $(id -u) == 0 ]] || skip "the Slurm daemons of this test need root (slurmd runs jobs as their users)"
for c in munged slurmctld slurmd sbatch squeue sinfo scancel; do
  command -v "$c" >/dev/null || skip "$c is not installed (scripts/install-deps.sh installs slurm-wlm and munge)"
done

# ---------------------------------------------------------------------------
# The cluster

tmp=$(mktemp -d /tmp/vantrel-slurm-test.XXXXXX)
# munged wants every directory above its socket searchable by all.
chmod 755 "$tmp"
mkdir -m 700 "$tmp/munge" && mkdir -m 755 "$tmp/run" && mkdir "$tmp/state" "$tmp/spool" "$tmp/log"
pids=()

stop_cluster() {
  set +e
  if [[ -f $tmp/slurm.conf ]] && ((${#pids[@]} > 1)); then
    local jobs
    jobs=$(squeue -h -o %A 2>/dev/null | sort -u)
    if [[ -n $jobs ]]; then
      # shellcheck disable=SC2086
      scancel $jobs
      for _ in $(seq 50); do [[ -z $(squeue -h -o %A 2>/dev/null) ]] && break; sleep 0.2; done
    fi
  fi
  # Last resort where the controller could not cancel them: the batch shells
  # of this cluster's jobs (their scripts lie in its spool directory), their
  # process groups and the slurmstepd above each.
  local proc pid parent
  for proc in $(grep -lF -- "$tmp/spool/" /proc/[0-9]*/cmdline 2>/dev/null); do
    proc=${proc%/cmdline}
    pid=${proc#/proc/}
    # (not the grep above, which named the folder too and has ended)
    grep -qF -- "$tmp/spool/" "$proc/cmdline" 2>/dev/null || continue
    parent=$(awk '{ print $4 }' "$proc/stat" 2>/dev/null)
    kill -KILL -- "-$pid" "$pid" 2>/dev/null
    [[ $(cat "/proc/$parent/comm" 2>/dev/null) == slurmstepd ]] && kill -KILL "$parent" 2>/dev/null
  done
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf -- "$tmp"
}
show_logs() {
  local f
  for f in "$tmp"/log/* "$tmp"/munge/munged.log; do
    [[ -f $f ]] && { echo "== $f"; tail -n 30 "$f"; }
  done
}
trap stop_cluster EXIT
# The daemons run in sessions of their own, so that an interrupt of the test
# reaches only the test: its clean-up then cancels the jobs before it stops them.
trap 'exit 1' INT TERM

# free_port: a TCP port on the loopback address that nothing listens on
free_port() {
  local p
  for _ in $(seq 100); do
    p=$((20000 + RANDOM % 40000))
    [[ " ${used_ports:-} " == *" $p "* ]] && continue
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      used_ports="${used_ports:-} $p"
      echo "$p"
      return
    fi
  done
  fail "no free TCP port found"
}

dd if=/dev/urandom of="$tmp/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$tmp/munge/munge.key"
socket=$tmp/run/munge.socket
setsid munged --foreground --key-file="$tmp/munge/munge.key" --socket="$socket" \
  --pid-file="$tmp/run/munged.pid" --log-file="$tmp/munge/munged.log" \
  --seed-file="$tmp/munge/munged.seed" >"$tmp/log/munged.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -S $socket ]] && break; sleep 0.1; done
[[ -S $socket ]] || { show_logs; fail "munged did not start"; }

ctld_port=$(free_port)
slurmd_port=$(free_port)
cpus=$(nproc)
# Memory in MB as the kernel reports it, a little below so that slurmd never
# finds less than configured.
memory=$(awk '/^MemTotal:/ { printf "%d", $2 / 1024 * 0.9 }' /proc/meminfo)
cat >"$tmp/slurm.conf" <<EOF
ClusterName=vantreltest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/run/slurmctld.pid
SlurmdPidFile=$tmp/run/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
MpiDefault=none
MailProg=/bin/true
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=debug Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$tmp/slurm.conf

setsid slurmctld -D >"$tmp/log/slurmctld.out" 2>&1 &
pids+=($!)
setsid slurmd -D -N localhost >"$tmp/log/slurmd.out" 2>&1 &
pids+=($!)
state=""
for _ in $(seq 150); do
  state=$(sinfo -h -n localhost -o %t 2>/dev/null || true)
  [[ $state == idle ]] && break
  sleep 0.2
done
[[ $state == idle ]] || { show_logs; fail "the node did not become idle (state '$state')"; }
echo "Slurm cluster up: slurmctld on port $ctld_port, slurmd on port $slurmd_port, $cpus CPUs"

# ---------------------------------------------------------------------------
# Single-process references

work=$tmp/work
make_workdir "$work" "$src"
cd "$work"
expect_status 0 "$tmp/reference.out" "$prog" -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list
mv out ref && mkdir out

threads_checked=0
if lists_option "$prog" -j; then threads_checked=1; fi

# ---------------------------------------------------------------------------
# -C with -i/-o lists: 3 parts, sbatch options passed through; outputs byte
# for byte those of the single run.

logs=$work/logs-io
expect_status 0 "$tmp/io.out" "$script" --shards 3 --logdir "$logs" --sbatch "--time=10 --partition=debug" \
  -- -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list
expect_line "$tmp/io.out" "^Submitted job array [0-9]+: 3 parts of 12 entries"
expect_line "$tmp/io.out" "^Done: 3 parts, 12 entries"
same_files ref out
for k in 1 2 3; do
  [[ -f $logs/part-$k.done && $(<"$logs/part-$k.in") == "$(sed -n "$((4 * k - 3)),$((4 * k))p" audio.list)" ]] ||
    fail "part $k: no state file or not entries $((4 * k - 3)) to $((4 * k))"
done
array=$(awk '$1 == "parts" { print $2 }' "$logs/jobs")
scontrol show job "$array" | grep -q "TimeLimit=00:10:00" || fail "the --sbatch options did not reach the jobs"
if ((threads_checked)); then
  grep -q -- " -j 0" "$logs/part-1.log" || fail "the parts do not run with -j 0"
fi

# Run again: everything is done, nothing is submitted.
expect_status 0 "$tmp/again.out" "$script" --shards 3 --logdir "$logs" \
  -- -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list
expect_line "$tmp/again.out" "^All 3 parts in .* are done; nothing to submit"
[[ $(wc -l <"$logs/jobs") == 1 ]] || fail "a finished run submitted jobs again"

# The same log directory with other arguments or changed lists is refused.
expect_status 10 "$tmp/other.out" "$script" --shards 2 --logdir "$logs" \
  -- -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list
expect_line "$tmp/other.out" "^\[ERROR\] .*logs-io holds the parts of another run"
sed -i '1d' audio.list feature.list
echo audio/utt01.wav >>audio.list && echo out/utt01.htk >>feature.list
expect_status 10 "$tmp/changed.out" "$script" --shards 3 --logdir "$logs" \
  -- -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list
expect_line "$tmp/changed.out" "^\[ERROR\] The lists changed since the parts in .* were made \(part-1.in differs\)"
cp "$src/examples/audio.list" "$src/examples/feature.list" .

# ---------------------------------------------------------------------------
# -s script list; one part fails (an audio file that is no audio), one is
# cancelled while it runs. The script names both with their logs and ends
# with status 10; run again, it resubmits those two only.

rm -rf out && mkdir out
rm audio/utt06.wav && echo "not audio" >audio/utt06.wav
cat >"$tmp/slow-part-3" <<EOF
#!/usr/bin/env bash
# Part 3 hangs until it is cancelled.
[[ "\$*" == *part-3.scp* ]] && sleep 600
exec $(printf '%q' "$prog") "\$@"
EOF
chmod +x "$tmp/slow-part-3"
logs=$work/logs-scp
status=0
VANTREL=$tmp/slow-part-3 "$script" --shards 3 --logdir "$logs" \
  -- -C -c vantrel.cfg -d iifs.def -s train.scp -S x >"$tmp/scp.out" 2>&1 &
runner=$!
for _ in $(seq 300); do
  grep -qs "^vantrel-slurm: part-3 on" "$logs/part-3.log" && break
  sleep 0.1
done
array=$(awk '$1 == "parts" { print $2 }' "$logs/jobs")
scancel "${array}_3"
wait "$runner" || status=$?
[[ $status == 10 ]] || { cat "$tmp/scp.out"; fail "exit status $status instead of 10 with a failed part"; }
! grep -qE ": line [0-9]+: " "$tmp/scp.out" || { cat "$tmp/scp.out"; fail "a shell diagnostic"; }
expect_line "$tmp/scp.out" "^\[ERROR\] Part 2 of 3 failed with exit status 10; log: $logs/part-2.log\$"
# Whether the batch shell outlives the program by a moment is up to timing.
expect_line "$tmp/scp.out" "^\[ERROR\] Part 3 of 3 (did not finish|was ended by signal TERM) .*; log: $logs/part-3.log\$"
expect_line "$tmp/scp.out" "^\[ERROR\] 2 of 3 parts failed"
[[ $(grep -c "^\[ERROR\] Part" "$tmp/scp.out") == 2 ]] || fail "part 1 reported as failed"
expect_line "$logs/part-2.log" "Skipped input file 'audio/utt06.wav'"
log1=$(md5sum <"$logs/part-1.log")

ln -sf "$src/examples/audio/utt06.wav" audio/utt06.wav
expect_status 0 "$tmp/scp-again.out" "$script" --shards 3 --logdir "$logs" \
  -- -C -c vantrel.cfg -d iifs.def -s train.scp -S x
expect_line "$tmp/scp-again.out" "^Submitted job array [0-9]+: parts 2, 3 of 3 \(the others are done\)"
[[ $(md5sum <"$logs/part-1.log") == "$log1" ]] || fail "part 1 ran again"
same_files ref out

# ---------------------------------------------------------------------------
# Interrupted while it waits, the script leaves the jobs running; run again,
# it waits for them instead of submitting them a second time.

rm -rf out && mkdir out
sed 's/sleep 600/sleep 3/' "$tmp/slow-part-3" >"$tmp/slower-part-3"
chmod +x "$tmp/slower-part-3"
logs=$work/logs-wait
VANTREL=$tmp/slower-part-3 "$script" --shards 3 --logdir "$logs" \
  -- -C -c vantrel.cfg -d iifs.def -s train.scp -S x >"$tmp/wait.out" 2>&1 &
runner=$!
for _ in $(seq 300); do
  grep -qs "^vantrel-slurm: part-3 on" "$logs/part-3.log" && break
  sleep 0.1
done
kill -TERM "$runner"
status=0
wait "$runner" || status=$?
[[ $status == 130 ]] || { cat "$tmp/wait.out"; fail "exit status $status instead of 130 when interrupted"; }
expect_line "$tmp/wait.out" "^Interrupted. The jobs go on in Slurm"
expect_status 0 "$tmp/wait-again.out" "$script" --shards 3 --logdir "$logs" \
  -- -C -c vantrel.cfg -d iifs.def -s train.scp -S x
expect_line "$tmp/wait-again.out" "^Waiting for job [0-9]+ of an earlier invocation"
expect_line "$tmp/wait-again.out" "^All 3 parts in .* are done; nothing to submit"
[[ $(wc -l <"$logs/jobs") == 1 ]] || fail "jobs of the interrupted run were submitted again"
same_files ref out

# ---------------------------------------------------------------------------
# -K in 3 parts: part K writes feats.K.ark with its index feats.K.scp, and the
# script's feats.scp lists the 12 utterances in list order, each pointing into
# its part's archive. Read through it, every utterance holds the bytes one -K
# run writes for it; the part archives one after the other are that run's
# archive. A part whose archive is lost runs again, alone.

rm -rf out && mkdir out kref kout
expect_status 0 "$tmp/k-single.out" "$prog" -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list -K kref/feats

# entry ARCHIVE OFFSET: the bytes of the archive entry whose '\0' is at
# OFFSET ('\0' 'B' "FM " 4 rows 4 columns, then rows * columns floats)
entry() {
  local rows cols
  rows=$(od -An -t d4 -j $(($2 + 6)) -N 4 "$1")
  cols=$(od -An -t d4 -j $(($2 + 11)) -N 4 "$1")
  tail -c +$(($2 + 1)) "$1" | head -c $((15 + 4 * rows * cols))
}
# same_archive_entries INDEX [REFERENCE-INDEX]: INDEX lists the utterances of
# REFERENCE-INDEX (kref/feats.scp) in the same order, each with the same bytes
same_archive_entries() {
  local reference=${2:-kref/feats.scp} id ref got n=0
  [[ $(cut -d' ' -f1 "$1") == "$(cut -d' ' -f1 "$reference")" ]] || fail "$1 lists other utterances than $reference"
  while read -r id ref <&3 && read -r _ got <&4; do
    cmp -s <(entry "${ref%:*}" "${ref##*:}") <(entry "${got%:*}" "${got##*:}") ||
      fail "utterance $id: $got differs from $ref"
    n=$((n + 1))
  done 3<"$reference" 4<"$1"
  ((n == $(wc -l <"$reference") && n > 0)) || fail "$n utterances compared instead of $(wc -l <"$reference")"
}

logs=$work/logs-k
expect_status 0 "$tmp/k.out" "$script" --shards 3 --logdir "$logs" \
  -- -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list -K kout/feats
expect_line "$tmp/k.out" "^Index of the 3 part archives: kout/feats.scp \(12 utterances in list order\)"
expect_line "$tmp/k.out" "^Done: 3 parts, 12 entries"
for k in 1 2 3; do
  grep -q -- " -K kout/feats.$k" "$logs/part-$k.log" || fail "part $k did not write kout/feats.$k"
done
[[ $(cd kout && ls -A | sort | tr '\n' ' ') == "feats.1.ark feats.1.scp feats.2.ark feats.2.scp feats.3.ark feats.3.scp feats.scp " ]] ||
  fail "kout holds other files: $(ls -A kout)"
[[ $(sed -n '5p' kout/feats.scp) == "utt05 kout/feats.2.ark:6" ]] || fail "entry 5 of kout/feats.scp: $(sed -n '5p' kout/feats.scp)"
same_archive_entries kout/feats.scp
cat kout/feats.{1,2,3}.ark | cmp -s - kref/feats.ark || fail "the part archives one after the other are not the archive of one run"
[[ -z $(ls -A out) ]] || fail "-K wrote HTK files"

rm kout/feats.2.ark
expect_status 0 "$tmp/k-again.out" "$script" --shards 3 --logdir "$logs" \
  -- -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list -K kout/feats
expect_line "$tmp/k-again.out" "^Part 2 of 3 ended well, but kout/feats.2.scp no longer indexes its 4 utterances in kout/feats.2.ark: it runs again"
expect_line "$tmp/k-again.out" "^Removed kout/feats.scp: it points into archives of parts that run again"
expect_line "$tmp/k-again.out" "^Submitted job array [0-9]+: part 2 of 3 \(the others are done\)"
same_archive_entries kout/feats.scp
expect_status 0 "$tmp/k-done.out" "$script" --shards 3 --logdir "$logs" \
  -- -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list -K kout/feats
expect_line "$tmp/k-done.out" "^All 3 parts in .* are done; nothing to submit"
expect_line "$tmp/k-done.out" "^Index of the 3 part archives: kout/feats.scp"
[[ $(wc -l <"$logs/jobs") == 2 ]] || fail "a finished -K run submitted jobs again"
same_archive_entries kout/feats.scp

# ---------------------------------------------------------------------------
# -D in 3 parts: the data directory is split by recording (segments of
# several recordings interleaved, one recording read through a command, one
# named by no segment); feats.scp lists the utterances in the order of the
# segments file, each with the bytes one -D -K run writes for it. A part whose
# archive is lost runs again, alone.

mkdir dd
for k in 01 02 03 04 05 06; do echo "r$k audio/utt$k.wav"; done >dd/wav.scp
echo "r07 cat audio/utt07.wav |" >>dd/wav.scp
cat >dd/segments <<'SEGMENTS'
a1 r01 0 0.2
c1 r03 0 0.3
a2 r01 0.2 0.4
d1 r04 0 -1
b1 r02 0.1 0.5
e1 r05 0 0.25
a3 r01 0.4 -1
c2 r03 0.3 0.6
e2 r05 0.25 -1
g1 r07 0 -1
a4 r01 0.1 0.3
d2 r04 0.2 0.4
c3 r03 0.6 -1
a5 r01 0 -1
SEGMENTS
mkdir dref dout
expect_status 0 "$tmp/d-single.out" "$prog" -C -c vantrel.cfg -d iifs.def -D dd -K dref/utts
logs=$work/logs-d
expect_status 0 "$tmp/d.out" "$script" --shards 3 --logdir "$logs" -- -C -c vantrel.cfg -d iifs.def -D dd -K dout/utts
expect_line "$tmp/d.out" "^Submitted job array [0-9]+: 3 parts of 14 entries of the data directory dd"
expect_line "$tmp/d.out" "^Index of the 3 part archives: dout/utts.scp \(14 utterances in the order of dd/segments\)"
for k in 1 2 3; do
  grep -q -- " -D $logs/part-$k -K dout/utts.$k" "$logs/part-$k.log" || fail "part $k did not run on its data directory"
done
[[ $(cut -d' ' -f1 "$logs"/part-*/wav.scp | sort | tr '\n' ' ') == "r01 r02 r03 r04 r05 r07 " ]] ||
  fail "the parts do not hold each recording with segments once"
same_archive_entries dout/utts.scp dref/utts.scp
[[ $(sed -n '2p' dout/utts.scp) == "c1 dout/utts.2.ark:3" ]] || fail "entry 2 of dout/utts.scp: $(sed -n '2p' dout/utts.scp)"
log1=$(md5sum <"$logs/part-1.log") log3=$(md5sum <"$logs/part-3.log")

rm dout/utts.2.ark
expect_status 0 "$tmp/d-again.out" "$script" --shards 3 --logdir "$logs" -- -C -c vantrel.cfg -d iifs.def -D dd -K dout/utts
expect_line "$tmp/d-again.out" "^Part 2 of 3 ended well, but dout/utts.2.scp no longer indexes its 5 utterances in dout/utts.2.ark: it runs again"
expect_line "$tmp/d-again.out" "^Submitted job array [0-9]+: part 2 of 3 \(the others are done\)"
[[ $(md5sum <"$logs/part-1.log") == "$log1" && $(md5sum <"$logs/part-3.log") == "$log3" ]] ||
  fail "parts 1 and 3 ran again"
same_archive_entries dout/utts.scp dref/utts.scp

# ---------------------------------------------------------------------------
# -R in parts: one -a accumulation per part and an estimation over the
# statistics files; the reduction data equal those of one run within the
# rounding of a different summation order.

if ! lists_option "$prog" -a; then
  echo "SKIPPED PART: -R in parts ($prog has no -a option)"
  exit 0
fi
rm -rf out && cp -r ref out
# LDA without MLLT: the projection is compared directly.
printf 'IIFRED_METHOD = LDA\nIIFRED_TARGETDIM = 16\nIIFRED_MLLTITERS = 0\n' >lda.cfg
mkdir red
expect_status 0 "$tmp/r-single.out" "$prog" -R -c lda.cfg -i features.list -o features.list -M labels.mlf -m red/one
logs=$work/logs-r
expect_status 0 "$tmp/r.out" "$script" --shards 3 --logdir "$logs" \
  -- -R -c lda.cfg -i features.list -o features.list -M labels.mlf -m red/parts
expect_line "$tmp/r.out" "^Submitted estimation job [0-9]+ \(starts when every part has ended with status 0\)"
for k in 1 2 3; do [[ -s $logs/part-$k.stats ]] || fail "no statistics file for part $k"; done

compare_matrices red/one.mean red/parts.mean 1e-12 0
compare_matrices red/one.std red/parts.std 1e-12 0
# T up to row signs, at 1e-9 of its rows' largest element (the statistics
# merge in double-double precision, so parts give the same T in practice).
compare_matrices red/one.T red/parts.T 1e-9 1
echo "PASSED"
