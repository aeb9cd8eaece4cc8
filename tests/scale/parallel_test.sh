#!/usr/bin/env bash
# The GNU parallel recipes of docs/scale.md on the bundled example: the lists
# split into parts, one vantrel process per part, outputs byte for byte those
# of one process; a failed part rerun alone with --resume-failed; -R in parts
# (statistics per part with -a, then one estimation) where the program has -a.
#
#   parallel_test.sh VANTREL-PROGRAM SOURCE-DIR
set -euo pipefail
prog=$(realpath "$1")
src=$(realpath "$2")
source "$src/tests/scale/common.sh"

command -v parallel >/dev/null || skip "GNU parallel is not installed (scripts/install-deps.sh installs it)"

tmp=$(mktemp -d /tmp/vantrel-parallel-test.XXXXXX)
trap 'rm -rf -- "$tmp"' EXIT
trap 'exit 1' INT TERM
# GNU parallel keeps its own files under $HOME/.parallel.
export HOME=$tmp/home
mkdir "$HOME"

work=$tmp/work
make_workdir "$work" "$src"
cd "$work"
expect_status 0 "$tmp/reference.out" "$prog" -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list
mv out ref && mkdir out

threads=()
if lists_option "$prog" -j; then threads=(-j 0); fi

# One machine, the script list in three parts.
mkdir parts
split -n l/3 -d --additional-suffix=.scp train.scp parts/part-
[[ $(ls parts) == "$(printf 'part-0%d.scp\n' 0 1 2)" ]] || fail "split made other parts: $(ls parts)"
expect_status 0 "$tmp/scp.out" parallel --joblog parts/joblog \
  "$prog" -C -c vantrel.cfg -d iifs.def -s {} -q ::: parts/part-*.scp
same_files ref out
if grep -q $'\r' "$tmp/scp.out"; then fail "-q left progress output in the log"; fi

# The -i/-o lists cut at the same entries, paired with --link.
rm -rf out parts && mkdir out parts
split -l 4 -d audio.list parts/in-
split -l 4 -d feature.list parts/out-
expect_status 0 "$tmp/io.out" parallel --link \
  "$prog" -C -c vantrel.cfg -d iifs.def -i {1} -o {2} -q ::: parts/in-* ::: parts/out-*
same_files ref out

# Several machines: --sshlogin with ":" (this machine, without ssh) stands for
# the ssh logins; one process per machine on all its CPUs.
rm -rf out parts && mkdir out parts
split -n l/3 -d --additional-suffix=.scp train.scp parts/part-
expect_status 0 "$tmp/ssh.out" parallel --sshlogin 1/: --workdir . \
  "$prog" -C -c vantrel.cfg -d iifs.def -s {} "${threads[@]}" -q ::: parts/part-*.scp
same_files ref out

# A failed part (an audio file that is no audio) makes parallel end with the
# number of failed jobs; after the repair --resume-failed runs that part only.
rm -rf out parts && mkdir out parts
split -n l/3 -d --additional-suffix=.scp train.scp parts/part-
rm audio/utt06.wav && echo "not audio" >audio/utt06.wav
recipe=(parallel --joblog parts/joblog --resume-failed
  "$prog" -C -c vantrel.cfg -d iifs.def -s {} -q ::: parts/part-*.scp)
expect_status 1 "$tmp/fail.out" "${recipe[@]}"
expect_line "$tmp/fail.out" "Skipped input file 'audio/utt06.wav'"
ln -sf "$src/examples/audio/utt06.wav" audio/utt06.wav
touch -d '2000-01-01' out/utt01.htk
expect_status 0 "$tmp/resume.out" "${recipe[@]}"
[[ $(grep -c "Processing 4 files" "$tmp/resume.out") == 1 ]] || fail "--resume-failed ran more than the failed part"
[[ $(stat -c %Y out/utt01.htk) == $(date -d '2000-01-01' +%s) ]] || fail "a part that succeeded ran again"
same_files ref out

# -R in parts: statistics of each part with -a, then one estimation over the
# statistics files; equal to one run within the rounding of the summation order.
if ! lists_option "$prog" -a; then
  echo "SKIPPED PART: -R in parts ($prog has no -a option)"
  echo "PASSED"
  exit 0
fi
rm -rf out parts && cp -r ref out && mkdir parts red
printf 'IIFRED_METHOD = LDA\nIIFRED_TARGETDIM = 16\nIIFRED_MLLTITERS = 0\n' >lda.cfg
expect_status 0 "$tmp/r-single.out" "$prog" -R -c lda.cfg -i features.list -o features.list -M labels.mlf -m red/one
split -n l/3 -d --additional-suffix=.list features.list parts/shard-
expect_status 0 "$tmp/r-acc.out" parallel \
  "$prog" -R -c lda.cfg -i {} -o {} -M labels.mlf -a {.}.stats "${threads[@]}" ::: parts/shard-*.list
ls parts/shard-*.stats >parts/stats.list
expect_status 0 "$tmp/r-est.out" "$prog" -R -c lda.cfg -i parts/stats.list -o parts/stats.list -M labels.mlf -m red/parts
compare_matrices red/one.mean red/parts.mean 1e-12 0
compare_matrices red/one.std red/parts.std 1e-12 0
# T up to row signs, at 1e-9 of its rows' largest element (the statistics
# merge in double-double precision, so parts give the same T in practice).
compare_matrices red/one.T red/parts.T 1e-9 1
echo "PASSED"
