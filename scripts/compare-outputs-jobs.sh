# shellcheck shell=bash
# The inputs and jobs of scripts/compare-outputs.sh (sourced by it; it sets
# $examples, $data and the helpers fetch, begin, vt, vl).
#
# Every job works on copies of $data in its own folder, with relative paths.
# The configurations keep the runs short: 10 IIFs over 20 selection steps for
# -T, 50 MLLT line searches for -R.

# --- Inputs ----------------------------------------------------------------------
prepare_data() {
  mkdir -p "$data"
  cp -r "$examples/audio" "$data/"
  cp "$examples"/{labels.mlf,iifs.def,audio.list,feature.list,features.list,train.scp,vantrel.cfg} "$data/"
  mkdir -p "$data/out"
  # -T with a fixed seed and few steps; -R as LDA + MLLT to 16 dimensions.
  printf '%s\n' 'IIFSEL_SEED = 7' 'IIFSEL_NUMIIFS = 10' 'IIFSEL_SELITERS = 20' \
    'IIFSEL_ORDERS = 1 2' 'IIFRED_METHOD = LDA' 'IIFRED_TARGETDIM = 16' \
    'IIFRED_MLLTITERS = 50' > "$data/train.cfg"
  printf '%s\n' 'IIFRED_METHOD = PCA' 'IIFRED_TARGETDIM = 20' 'IIFRED_MLLTITERS = 0' > "$data/pca.cfg"
  printf '%s\n' '1 10 1 0' '2 20 1 0 25 1 1' '3 30 1 0' '4 40 1 -1' > "$data/start.def"
  # First and second half of the example, for resuming and statistics in parts.
  head -6 "$data/audio.list" > "$data/audio-a.list"
  tail -6 "$data/audio.list" > "$data/audio-b.list"
  head -6 "$data/feature.list" > "$data/feature-a.list"
  tail -6 "$data/feature.list" > "$data/feature-b.list"

  # A Kaldi data directory: a file, a recording of three sentences cut into
  # overlapping segments (one to the end), and a recording read through a command.
  mkdir -p "$data/data/train"
  sox "$examples/audio/utt02.wav" "$examples/audio/utt03.wav" "$examples/audio/utt04.wav" \
    "$data/three.wav"
  printf '%s\n' 'recA audio/utt01.wav' 'recB three.wav' 'recC sox audio/utt05.wav -t wav - |' \
    > "$data/data/train/wav.scp"
  printf '%s\n' 'recA-1 recA 0 -1' 'recB-1 recB 0.5 3.2' 'recB-2 recB 3.0 6.5' \
    'recB-3 recB 6.0 -1' 'recC-1 recC 0.2 2.0' > "$data/data/train/segments"

  # Too short for one 20 ms window: 100 samples.
  sox "$examples/audio/utt01.wav" "$data/short.wav" trim 0 100s

  if [[ "${QUICK:-0}" != 1 ]]; then prepare_long; fi
}

# A 30-minute recording, the example sentences concatenated in turn until
# 1800 s are reached, with its label file: the example labels of each
# sentence shifted by the samples before it (625 units of 100 ns a sample at
# 16 kHz).
prepare_long() {
  local utts=() samples=() u cycle_samples=0 cycles inputs=()
  mapfile -t utts < <(sed '/^$/d; /^#/d' "$examples/audio.list")
  for u in "${utts[@]}"; do
    samples+=("$(soxi -s "$examples/$u")")
    cycle_samples=$((cycle_samples + samples[-1]))
  done
  cycles=$(((1800 * 16000 + cycle_samples - 1) / cycle_samples))
  for ((c = 0; c < cycles; c++)); do inputs+=("${utts[@]/#/$examples/}"); done
  mkdir -p "$data/long"
  sox "${inputs[@]}" "$data/long/long.wav"
  # Label lines of every sentence, in list order, then repeated with offsets.
  awk -v cycles="$cycles" -v names="${utts[*]}" -v counts="${samples[*]}" '
    BEGIN { n = split(names, name, " "); split(counts, count, " ") }
    /^"/ { key = $0; next }
    $0 == "." { key = ""; next }
    key != "" && NF >= 3 { k = ++lines[key]; start[key, k] = $1; stop[key, k] = $2; label[key, k] = $3 }
    END {
      print "#!MLF!#"
      print "\"*/long.lab\""
      offset = 0
      for (c = 0; c < cycles; c++) {
        for (i = 1; i <= n; i++) {
          u = name[i]; sub(/.*\//, "", u); sub(/\.wav$/, "", u)
          key = "\"*/" u ".lab\""
          for (k = 1; k <= lines[key]; k++) {
            printf "%.0f %.0f %s\n", start[key, k] + offset, stop[key, k] + offset, label[key, k]
          }
          offset += count[i] * 625
        }
      }
      print "."
    }' "$examples/labels.mlf" > "$data/long/long.mlf"
  echo "long/long.wav" > "$data/long/in.list"
  echo "long/long.htk" > "$data/long/out.list"
  echo "long/long-red.htk" > "$data/long/red.list"
  printf '%s\n' 'IIFSEL_SEED = 3' 'IIFSEL_NUMIIFS = 10' 'IIFSEL_SELITERS = 5' \
    'IIFRED_TARGETDIM = 16' 'IIFRED_MLLTITERS = 20' > "$data/long/long.cfg"
}

# --- Jobs: every mode on the example ---------------------------------------------
jobs=()

jobs+=(compute-j1)
job_compute-j1() {
  fetch audio audio.list feature.list vantrel.cfg iifs.def out
  begin
  vt -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list -j 1
}

jobs+=(compute-j2-verbose)
job_compute-j2-verbose() {
  fetch audio audio.list feature.list train.scp vantrel.cfg iifs.def out
  begin
  vt -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list -j 2
  rm -f out/*.htk
  vt -C -v -c vantrel.cfg -d iifs.def -s train.scp -j 2
}

jobs+=(kaldi-archive)
job_kaldi-archive() {
  fetch audio audio.list feature.list vantrel.cfg iifs.def out
  begin
  vt -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list -K out/feats -j 2 -q
  vl -h out/feats.ark
  vl -s 10 -e 12 "$(sed -n '6s/^[^ ]* //p' out/feats.scp)"
  vl -S out/feats.ark
}

jobs+=(resume)
job_resume() {
  fetch audio audio.list audio-a.list feature.list feature-a.list vantrel.cfg iifs.def out
  begin
  # Half the set done: one file cut short, one missing, one from another frame shift.
  sed 's/^FB_TARGETRATE = .*/FB_TARGETRATE = 20/' vantrel.cfg > slow.cfg
  vt -C -c slow.cfg -d iifs.def -i audio-a.list -o feature-a.list -S x
  mv out/utt05.htk slow.htk
  vt -C -c vantrel.cfg -d iifs.def -i audio-a.list -o feature-a.list -q
  mv slow.htk out/utt05.htk
  head -c 1000 out/utt02.htk > cut.htk && mv cut.htk out/utt02.htk
  rm out/utt03.htk
  vt -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list -r -j 2
  vt -C -c slow.cfg -d iifs.def -i audio.list -o feature.list -r
}

jobs+=(reduce-lda)
job_reduce-lda() {
  fetch audio audio.list feature.list features.list labels.mlf train.cfg iifs.def out
  begin
  vt -C -c train.cfg -d iifs.def -i audio.list -o feature.list -j 2
  vt -R -c train.cfg -i features.list -o features.list -M labels.mlf -m out/lda -j 2
  mkdir red
  sed 's|^out/|red/|' feature.list > red.list
  vt -C -c train.cfg -d iifs.def -i audio.list -o red.list -m out/lda -j 2
  vl -h -S red/utt01.htk
}

jobs+=(reduce-pca)
job_reduce-pca() {
  fetch audio audio.list feature.list features.list labels.mlf pca.cfg iifs.def out
  begin
  vt -C -c pca.cfg -d iifs.def -i audio.list -o feature.list -q
  vt -R -c pca.cfg -i features.list -o features.list -M labels.mlf -m out/pca
  vt -C -c pca.cfg -d iifs.def -i audio.list -o feature.list -m out/pca -K out/pca-feats -q
  vl -h out/pca-feats.ark
}

jobs+=(reduce-statistics)
job_reduce-statistics() {
  fetch audio audio.list feature.list feature-a.list feature-b.list labels.mlf train.cfg \
    iifs.def out
  begin
  vt -C -c train.cfg -d iifs.def -i audio.list -o feature.list -q
  vt -R -c train.cfg -i feature-a.list -o feature-a.list -M labels.mlf -a out/a.stats
  vt -R -c train.cfg -i feature-b.list -o feature-b.list -M labels.mlf -a out/b.stats -m out/x -j 2
  printf '%s\n' out/a.stats out/b.stats > stats.list
  vt -R -c train.cfg -i stats.list -o stats.list -M labels.mlf -m out/merged -q
  # Statistics beside feature files in one list.
  { echo out/a.stats; cat feature-b.list; } > mixed.list
  vt -R -c train.cfg -i mixed.list -o mixed.list -M labels.mlf -m out/mixed -q
  vl out/a.stats
  vl -h out/b.stats
  vl -r out/b.stats
}

jobs+=(datadir)
job_datadir() {
  fetch audio three.wav data vantrel.cfg iifs.def out
  begin
  vt -C -c vantrel.cfg -d iifs.def -D data/train -K out/train
  vt -C -c vantrel.cfg -d iifs.def -D data/train -K out/train2 -j 2
  rm data/train/segments
  vt -C -c vantrel.cfg -d iifs.def -D data/train -K out/whole -q
  vl -h out/train.ark out/whole.ark
}

jobs+=(select)
job_select() {
  fetch audio audio.list feature.list labels.mlf train.cfg start.def out
  begin
  vt -T -c train.cfg -i audio.list -o audio.list -M labels.mlf -F out/selected.def -j 2
  vt -T -c train.cfg -d start.def -i audio.list -o audio.list -M labels.mlf -F out/from-start.def
  vt -T -C -c train.cfg -i audio.list -o feature.list -M labels.mlf -F out/both.def -q
  vl out/selected.def
  vl -h out/utt01.htk
}

jobs+=(parameters)
job_parameters() {
  fetch audio audio.list feature.list vantrel.cfg train.cfg iifs.def out
  begin
  vt -A -c vantrel.cfg -d iifs.def -i audio.list -o feature.list
  vt -C -A -c train.cfg -d iifs.def -i audio.list -o feature.list -q
  vt --help
  vt -C -c vantrel.cfg
}

jobs+=(list-htk)
job_list-htk() {
  fetch audio audio.list feature.list vantrel.cfg iifs.def out
  begin
  vt -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list -q
  vl -h out/utt01.htk out/utt12.htk
  vl -s 0 -e 3 out/utt02.htk
  vl -r -s 5 -e 6 out/utt03.htk
  vl -S out/utt04.htk
  vl iifs.def
}

if [[ "${QUICK:-0}" != 1 ]]; then
  jobs+=(long-pipeline)
fi
# The example's pipeline on the 30-minute recording: select and compute, estimate
# the reduction, compute reduced features (the long-file path of -C, twice).
job_long-pipeline() {
  fetch long
  begin
  vt -T -C -c long/long.cfg -i long/in.list -o long/out.list -M long/long.mlf -F long/sel.def
  vt -R -c long/long.cfg -i long/out.list -o long/out.list -M long/long.mlf -m long/lda
  vt -C -c long/long.cfg -d long/sel.def -i long/in.list -o long/red.list -m long/lda -j 2
  vl -h -S long/long-red.htk
}

# --- Jobs: bad inputs ----------------------------------------------------------
# bad NAME SETUP vt|vl ARGS...: one job on the example's files (lists, both
# configurations, IIF set, labels, out/), changed by the shell commands SETUP
# before the run. Running as root, a file without read permission is still
# read, so unreadable inputs are made as a missing file, a directory or text.
bad() {
  local name="$1" setup="$2" args
  shift 2
  printf -v args '%q ' "$@"
  jobs+=("bad-$name")
  eval "job_bad-$name() {
    fetch audio audio.list feature.list features.list train.scp vantrel.cfg train.cfg \
      iifs.def labels.mlf short.wav data three.wav out
    $setup
    begin
    $args
  }"
}
compute=(vt -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list)
selection=(vt -T -c train.cfg -i audio.list -o audio.list -M labels.mlf -F out/sel.def)
reduce=(vt -R -c train.cfg -i features.list -o features.list -M labels.mlf -m out/red)
set_key() {  # set_key FILE 'KEY = value'...: lines put first (the first setting wins)
  local file="$1"
  shift
  { printf '%s\n' "$@"; cat "$file"; } > "$file.new" && mv "$file.new" "$file"
}

bad config-missing : vt -C -c none.cfg -d iifs.def -i audio.list -o feature.list
bad config-warnings "set_key vantrel.cfg 'FB_NFILTER = 64' 'IN_RMSNORM = TRUE' 'FB_NFILTERS = 110' 'FB_NFILTERS = 100' 'no equals sign'" "${compute[@]}" -q
bad config-freqmax "set_key vantrel.cfg 'FB_FREQMAX = 9000'" "${compute[@]}"
bad config-filters "set_key vantrel.cfg 'FB_NFILTERS = 1' 'FB_NONLINEARITY = 0'" "${compute[@]}"
bad config-selection "set_key train.cfg 'IIFSEL_INTRADIUS_MAX = 0' 'IIFSEL_ORDERS = 1  2'" "${selection[@]}"
bad config-method "set_key train.cfg 'IIFRED_METHOD = ICA'" "${reduce[@]}"
bad audio-missing "sed -i 's/utt03/none/' audio.list" "${compute[@]}" -j 2
bad audio-not-audio "echo text > audio/utt04.wav" "${compute[@]}"
bad audio-directory "rm audio/utt05.wav && mkdir audio/utt05.wav" "${compute[@]}" -q
bad audio-too-short "cp short.wav audio/utt06.wav" "${compute[@]}" -q
bad list-lengths "sed -i '6d' feature.list" "${compute[@]}"
bad list-script "printf 'audio/utt01.wav out/utt01.htk\naudio/utt02.wav\naudio/utt03.wav  out/x.htk\n' > train.scp" \
  vt -C -c vantrel.cfg -d iifs.def -s train.scp -S x
bad list-empty ": > audio.list; : > feature.list" "${compute[@]}"
bad mlf-header "sed -i 1d labels.mlf" "${selection[@]}"
bad mlf-times "sed -i '5s/^[0-9]* /12x /' labels.mlf" "${selection[@]}"
bad mlf-missing-entry "sed -i 's|\"\*/utt07.lab\"|\"*/other.lab\"|' labels.mlf" "${selection[@]}"
bad iifdef-malformed "echo '0 8 1 x' >> iifs.def" "${compute[@]}"
bad iifdef-channels "set_key vantrel.cfg 'FB_NFILTERS = 64'" "${compute[@]}"
bad reduction-missing : "${compute[@]}" -m out/none
bad reduction-malformed "printf '1 2 x\n' > out/r.T; printf '0\n' > out/r.mean; printf '1\n' > out/r.std" \
  "${compute[@]}" -m out/r
bad reduction-sizes "printf '1 0 0\n0 1 0\n' > out/r.T; printf '0 0 0\n' > out/r.mean; printf '1 1 1\n' > out/r.std" \
  "${compute[@]}" -m out/r
bad statistics-damaged "printf 'VANTREL-STAT\001\000\000\000' > out/a.stats; echo out/a.stats > stats.list" \
  vt -R -c train.cfg -i stats.list -o stats.list -M labels.mlf -m out/red
bad output-is-input "sed -i '1s|.*|audio/utt01.wav|' feature.list" "${compute[@]}"
bad outputs-alias "sed -i '2s|.*|out/./utt01.htk|' feature.list" "${compute[@]}"
bad output-directory "mkdir out/utt01.htk" "${compute[@]}" -j 2
bad output-folder-missing "sed -i 's|^out/|nowhere/|' feature.list" "${compute[@]}" -q
bad datadir-segments "echo 'recB-4 recB 4.0 3.0' >> data/train/segments" \
  vt -C -c vantrel.cfg -d iifs.def -D data/train -K out/train
bad datadir-command "echo 'recD false |' >> data/train/wav.scp; echo 'recD-1 recD 0 -1' >> data/train/segments" \
  vt -C -c vantrel.cfg -d iifs.def -D data/train -K out/train -q
bad options-datadir : vt -C -c vantrel.cfg -d iifs.def -D data/train -i audio.list -K out/x
bad options-missing : vt -R -c train.cfg -i features.list -o features.list -m out/red -S x
bad options-unknown : "${compute[@]}" -Q --verbose -q
bad options-threads : "${compute[@]}" -j 5000
bad list-tool "printf 'garbage' > out/x.htk" vl -h out/x.htk labels.mlf iifs.def out/none.htk
bad list-tool-options : vl -s x -e 2 iifs.def
