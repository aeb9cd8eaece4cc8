# shellcheck shell=bash
# Helpers of the scale tests (sourced). Each test runs the bundled example in
# a working directory of its own under a temporary folder.

readonly SKIP_STATUS=77

fail() {
  echo "FAILED: $*"
  exit 1
}

# skip REASON: ctest's skip status, or a failure where the test must run
# (VANTREL_REQUIRE_SCALE_TESTS=1, as in CI).
skip() {
  echo "SKIPPED: $*"
  if [[ ${VANTREL_REQUIRE_SCALE_TESTS:-} == 1 ]]; then
    fail "VANTREL_REQUIRE_SCALE_TESTS=1: this test must run here"
  fi
  exit "$SKIP_STATUS"
}

# make_workdir DIR SOURCE-DIR: the example's lists, configuration, IIF set and
# labels copied into DIR, its audio files linked one by one (a test may
# replace one), and an empty out/.
make_workdir() {
  local dir=$1 examples=$2/examples f
  mkdir -p "$dir/audio" "$dir/out"
  for f in "$examples"/audio/*.wav; do ln -s "$f" "$dir/audio/"; done
  cp "$examples"/{audio.list,feature.list,features.list,train.scp,vantrel.cfg,train.cfg,iifs.def,labels.mlf} "$dir/"
}

# same_files REF-DIR DIR: every file of REF-DIR is in DIR with the same bytes
same_files() {
  local f n=0
  for f in "$1"/*; do
    cmp -s -- "$f" "$2/$(basename "$f")" || fail "$2/$(basename "$f") differs from $f (or is missing)"
    n=$((n + 1))
  done
  ((n > 0)) || fail "$1 holds no files to compare"
  [[ $(find "$2" -maxdepth 1 -type f | wc -l) == "$n" ]] || fail "$2 holds other files than $1"
}

# lists_option PROGRAM OPTION: the program's --help text lists the option
lists_option() {
  local help
  help=$("$1" --help 2>&1) || true
  grep -qE "^[[:space:]]*$2([[:space:]]|\$)" <<<"$help"
}

# expect_status STATUS OUTPUT-FILE COMMAND...: runs the command with its
# output in OUTPUT-FILE and checks its exit status.
expect_status() {
  local want=$1 out=$2 got=0
  shift 2
  "$@" >"$out" 2>&1 || got=$?
  if [[ $got != "$want" ]]; then
    cat "$out"
    fail "exit status $got instead of $want: $*"
  fi
  if grep -qE ": line [0-9]+: " "$out"; then
    cat "$out"
    fail "a shell diagnostic in the output of: $*"
  fi
}

# expect_line FILE REGEX: FILE holds a line matching REGEX
expect_line() {
  grep -qE -- "$2" "$1" || {
    cat "$1"
    fail "no line matching '$2' in $1"
  }
}

# compare_matrices A B RELTOL SIGNS: same shape; every element within RELTOL of
# the largest magnitude of its row; with SIGNS=1 a row may be negated.
compare_matrices() {
  awk -v tol="$3" -v signs="$4" '
    function abs(x) { return x < 0 ? -x : x }
    FNR == NR { rows_a = FNR; cols[FNR] = NF; for (j = 1; j <= NF; j++) a[FNR, j] = $j; next }
    {
      rows_b = FNR
      if (NF != cols[FNR]) { print "row " FNR ": " NF " columns instead of " cols[FNR]; bad = 1; exit }
      scale = 0; best = 0; s = 1
      for (j = 1; j <= NF; j++) if (abs(a[FNR, j]) > scale) { scale = abs(a[FNR, j]); best = j }
      if (signs && a[FNR, best] * $best < 0) s = -1
      for (j = 1; j <= NF; j++) {
        if (abs(a[FNR, j] - s * $j) > tol * scale) {
          printf "row %d column %d: %.17g against %.17g (tolerance %g relative)\n", FNR, j, a[FNR, j], s * $j, tol
          bad = 1; exit
        }
      }
    }
    END { if (!bad && rows_a != rows_b) { print rows_b " rows instead of " rows_a; bad = 1 } exit bad }
  ' "$1" "$2" || fail "$2 differs from $1"
}
