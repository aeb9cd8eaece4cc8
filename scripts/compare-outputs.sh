#!/usr/bin/env bash
# Runs two builds of the program on the same inputs and says whether every
# output byte, every console line and every exit status is the same:
#
#   scripts/compare-outputs.sh OLD NEW
#
# OLD and NEW are build directories (src/vantrel, with vantrel-list in src/ or
# src/tools/) or the vantrel binaries themselves (vantrel-list beside them or
# in tools/ beside them). The jobs (scripts/compare-outputs-jobs.sh) cover
# every mode on the bundled example and a table of bad inputs; each job runs
# once per build, in the same folder path (so that absolute paths in messages
# agree), on fresh copies of the same inputs. Per job the script compares
#   - every file the job created, changed or removed, byte for byte (cmp),
#   - standard output and standard error, with only the fields that differ
#     between two runs of one build masked (see mask_console below),
#   - the exit status of every step,
# prints one line per job ("same" or "DIFFERENT: ..."), a summary, and exits 0
# only when every job is the same (1 otherwise, 2 for a bad command line).
#
# Environment:
#   QUICK=1            leave out the 30-minute recording (the long-file path)
#   KEEP=1             keep the work folder (its path is printed at the end)
#   ONLY=REGEX         run only the jobs whose names match REGEX (grep -E)
#   STEP_TIMEOUT=S     seconds before one program run is stopped (default 900)
# Hooks that change one side, for proving that differences are found:
#   COMPARE_OLD_ENV / COMPARE_NEW_ENV   NAME=VALUE words added to the
#       environment of every program run of that side
#   COMPARE_OLD_CFG / COMPARE_NEW_CFG   lines put before the first line of
#       every configuration file (*.cfg) of that side's jobs (the first line
#       that sets a key wins, so these override the job's settings)
set -uo pipefail

if (($# != 2)); then
  echo "usage: $0 OLD NEW  (build directories or vantrel binaries)" >&2
  exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
examples="$here/../examples"

# --- The two builds -------------------------------------------------------------
# locate ARG VAR_PROGRAM VAR_LIST: absolute paths of vantrel and vantrel-list.
locate() {
  local arg="$1" prog="" list="" c d
  if [[ -d "$arg" ]]; then
    for c in "$arg/src/vantrel" "$arg/vantrel" "$arg/bin/vantrel"; do
      if [[ -f "$c" && -x "$c" ]]; then prog="$c"; break; fi
    done
  elif [[ -f "$arg" && -x "$arg" ]]; then
    prog="$arg"
  fi
  if [[ -z "$prog" ]]; then
    echo "$0: no vantrel program in '$arg'" >&2
    exit 2
  fi
  d="$(cd "$(dirname "$prog")" && pwd)"
  prog="$d/$(basename "$prog")"
  for c in "$d/vantrel-list" "$d/tools/vantrel-list"; do
    if [[ -f "$c" && -x "$c" ]]; then list="$c"; break; fi
  done
  if [[ -z "$list" ]]; then
    echo "$0: no vantrel-list beside $prog (nor in tools/ there)" >&2
    exit 2
  fi
  printf -v "$2" '%s' "$prog"
  printf -v "$3" '%s' "$list"
}
old_program="" old_list="" new_program="" new_list=""
locate "$1" old_program old_list
locate "$2" new_program new_list

# A fixed environment for every run: C locale, UTC, dates of written IIF sets
# from SOURCE_DATE_EPOCH, one BLAS thread, no forced instruction set.
export LC_ALL=C TZ=UTC SOURCE_DATE_EPOCH=0 OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
unset VANTREL_ISA LANG LANGUAGE
step_timeout="${STEP_TIMEOUT:-900}"

work="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-outputs.XXXXXX")"
if [[ "${KEEP:-0}" == 1 ]]; then
  trap 'echo "work folder kept: $work"' EXIT
else
  trap 'chmod -R u+rwx "$work" 2> /dev/null; rm -rf "$work"' EXIT
fi
data="$work/data"  # the inputs, made once; every job starts from copies
run="$work/run"    # the folder every job runs in, for each build in turn

# --- Running one job --------------------------------------------------------------
# A job is a function run in an empty folder "$run": it makes its inputs (with
# fetch and plain shell commands), calls begin, then runs the programs with
# vt (vantrel) and vl (vantrel-list); shell commands between steps (cutting a
# file short, making a list from an index) are allowed. Everything the steps
# create, change or remove is compared.
side=""      # old or new, while a job runs
step_no=0

fetch() {  # fetch NAME...: copies of shared inputs into the job folder
  local names=("${@/#/$data/}")
  cp -r "${names[@]}" .
}

# One line per entry under the current folder, sorted: path, kind (find's %y)
# and, for regular files, an MD5 digest of the content; tab-separated.
snapshot() {
  {
    find . -mindepth 1 ! -type f -printf '%p\t%y\t-\n'
    find . -type f -print0 | xargs -0 -r md5sum | sed -E 's/^([0-9a-f]{32})  (.*)$/\2\tf\t\1/'
  } | LC_ALL=C sort
}

begin() {
  local cfg extra
  if [[ $side == old ]]; then extra="${COMPARE_OLD_CFG:-}"; else extra="${COMPARE_NEW_CFG:-}"; fi
  if [[ -n "$extra" ]]; then
    while IFS= read -r cfg; do
      { printf '%s\n' "$extra"; cat "$cfg"; } > "$cfg.hooked" && mv "$cfg.hooked" "$cfg"
    done < <(find . -name '*.cfg' -type f)
  fi
  snapshot > "$work/before"
}

# step PROGRAM ARGS...: one run, its console appended to the job's logs under
# a heading that names the step, its exit status to the status log.
step() {
  local program="$1" env_words status
  shift
  step_no=$((step_no + 1))
  if [[ $side == old ]]; then env_words="${COMPARE_OLD_ENV:-}"; else env_words="${COMPARE_NEW_ENV:-}"; fi
  local heading
  heading="== step $step_no: $(basename "$program") $*"
  echo "$heading" >> "$work/$side.out"
  echo "$heading" >> "$work/$side.err"
  # shellcheck disable=SC2086  # the hook's words are meant to be split
  env $env_words timeout -k 10 "$step_timeout" "$program" "$@" < /dev/null \
    >> "$work/$side.out" 2>> "$work/$side.err"
  status=$?
  echo "step $step_no: $status" >> "$work/$side.status"
}
vt() { step "$program" "$@"; }
vl() { step "$list" "$@"; }

# run_side JOB SIDE: runs the job with one build and moves its folder and logs
# to $work/SIDE/JOB.
run_side() {
  local job="$1"
  side="$2"
  step_no=0
  if [[ $side == old ]]; then program="$old_program" list="$old_list"; else program="$new_program" list="$new_list"; fi
  rm -rf "$run" "$work/before" "$work/$side.out" "$work/$side.err" "$work/$side.status"
  mkdir -p "$run" "$work/$side/$job"
  : > "$work/$side.out"
  : > "$work/$side.err"
  : > "$work/$side.status"
  (cd "$run" && "job_$job")
  if [[ ! -f "$work/before" ]]; then
    echo "$0: job $job does not call begin" >&2
    exit 2
  fi
  (cd "$run" && snapshot) > "$work/after"
  # What the job's steps made: new or changed entries, and removed ones.
  LC_ALL=C comm -13 "$work/before" "$work/after" > "$work/$side/$job/made"
  LC_ALL=C comm -23 <(cut -f1 "$work/before") <(cut -f1 "$work/after") > "$work/$side/$job/removed"
  mv "$work/$side.out" "$work/$side.err" "$work/$side.status" "$work/$side/$job/"
  mv "$run" "$work/$side/$job/files"
}

# Random part of temporary file names (.NAME.vantrel-tmp.XXXXXX), as a sed script.
tmp_names='s/\.vantrel-tmp\.[A-Za-z0-9]\{6\}/.vantrel-tmp.XXXXXX/g'

# mask_console FILE: the console output with what varies between two runs of
# the same build masked, and carriage returns shown as line ends (so that a
# difference inside a progress bar points at its place):
#   - "Total running time [min]: X": X is wall-clock time;
#   - " [ETA X min]" of a progress bar: an estimate from wall-clock intervals,
#     left out when two updates fall into the same microsecond, so the whole
#     field goes;
#   - the progress bar that long computations draw only once they expect to
#     need more than 30 s more (a run of "\r <spinner> N %" pieces ended by a
#     line of 51 blanks that clears it): whether it appears, and from which
#     percentage, depends on the speed of the machine, so it is dropped whole
#     (with a bar piece drawn just before it on the same line, if any: in
#     these jobs such a computation is one file alone, so there is none);
#   - the spinner character of every progress bar: all bars share one
#     spinner, so a bar of the kind above shifts the spinner of those after it;
#   - the six random characters of temporary file names.
mask_console() {
  sed -e 's/ \[ETA *[^]]*min\]//g' \
    -e 's/\(Total running time \[min\]: \)[^\r]*/\1(masked)/' \
    -e 's/\(\r [\\|/-] [0-9]\+ %\)\+\r \{51\}\r//g' \
    -e 's/\r [\\|/-] \([0-9]\+ %\)/\r * \1/g' \
    -e "$tmp_names" \
    -e 's/\r/<CR>\n/g' "$1"
}

# compare_job JOB: prints "same" or "DIFFERENT: ..." and returns 1 on a difference.
compare_job() {
  local job="$1" o="$work/old/$1" n="$work/new/$1" what=() line f
  # Exit statuses, step by step.
  if ! cmp -s "$o/old.status" "$n/new.status"; then
    line=$(paste -d ' ' "$o/old.status" "$n/new.status" |
      awk '$3 != $6 { printf "%s%s %s %s vs %s", (k++ ? ", " : ""), $1, $2, $3, $6 }')
    what+=("exit status ($line)")
  fi
  # Console, masked.
  for f in out err; do
    mask_console "$o/old.$f" > "$work/masked-old"
    mask_console "$n/new.$f" > "$work/masked-new"
    if ! cmp -s "$work/masked-old" "$work/masked-new"; then
      line=$(diff "$work/masked-old" "$work/masked-new" | head -1)
      what+=("std$f (diff $line: $(first_difference "$work/masked-old" "$work/masked-new"))")
    fi
  done
  # Files made or removed: the same names, kinds and bytes.
  local names_old names_new
  names_old=$(cut -f1,2 "$o/made" | sed "$tmp_names" | LC_ALL=C sort)
  names_new=$(cut -f1,2 "$n/made" | sed "$tmp_names" | LC_ALL=C sort)
  if [[ "$names_old" != "$names_new" ]]; then
    local only_old only_new
    only_old=$(LC_ALL=C comm -23 <(echo "$names_old") <(echo "$names_new") | cut -f1 | sed 's|^\./||' | head -3 | tr '\n' ' ')
    only_new=$(LC_ALL=C comm -13 <(echo "$names_old") <(echo "$names_new") | cut -f1 | sed 's|^\./||' | head -3 | tr '\n' ' ')
    what+=("files made: only OLD [${only_old% }], only NEW [${only_new% }]")
  fi
  cmp -s "$o/removed" "$n/removed" || what+=("files removed differ")
  local differing=()
  while IFS=$'\t' read -r path kind _; do
    [[ $kind == f && -f "$n/files/$path" ]] || continue
    [[ $path == *.vantrel-tmp.* ]] && continue
    cmp -s "$o/files/$path" "$n/files/$path" || differing+=("${path#./}")
  done < "$o/made"
  if ((${#differing[@]} > 0)); then
    what+=("${#differing[@]} file(s) differ: ${differing[*]:0:4}$( ((${#differing[@]} > 4)) && echo ' ...')")
  fi
  if ((${#what[@]} == 0)); then
    printf '%-28s same\n' "$job"
    return 0
  fi
  local joined
  joined=$(printf '%s; ' "${what[@]}")
  printf '%-28s DIFFERENT: %s\n' "$job" "${joined%; }"
  return 1
}

# The first differing lines of two files (of the first hunk of their diff), shortened.
first_difference() {
  diff "$1" "$2" | awk 'NR > 1 && /^[0-9]/ { exit }
    /^</ && !a { a = substr($0, 3, 60) } /^>/ && !b { b = substr($0, 3, 60) }
    END { printf "OLD \"%s\" NEW \"%s\"", a, b }'
}

# --- Inputs, jobs, comparison ----------------------------------------------------
# shellcheck source=scripts/compare-outputs-jobs.sh
source "$here/compare-outputs-jobs.sh"

start_seconds=$SECONDS
echo "OLD: $old_program"
echo "NEW: $new_program"
prepare_data
echo "inputs made in $((SECONDS - start_seconds)) s$([[ "${QUICK:-0}" == 1 ]] && echo ' (QUICK=1: no 30-minute recording)')"

same=0
different=0
for job in "${jobs[@]}"; do
  if [[ -n "${ONLY:-}" ]] && ! grep -Eq -- "$ONLY" <<< "$job"; then continue; fi
  run_side "$job" old
  run_side "$job" new
  if compare_job "$job"; then same=$((same + 1)); else different=$((different + 1)); fi
  [[ "${KEEP:-0}" == 1 ]] || rm -rf "$work/old/$job" "$work/new/$job"
done
echo "$((same + different)) jobs: $same same, $different different ($((SECONDS - start_seconds)) s)"
((different == 0))
