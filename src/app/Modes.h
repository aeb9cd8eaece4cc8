// Entry points of the three modes, called by main() in the order -T, -C, -R.
#pragma once

#include "app/CommandLine.h"
#include "app/Configuration.h"
#include "app/FileList.h"
#include "app/OutputGuard.h"
#include "app/Parameters.h"
#include "htk/HTKIO.h"
#include "kaldi/DataDirectory.h"

namespace vantrel {

// -T: selects an IIF set from labelled training audio and writes it (-F); with `data` (-D), from
// the utterances of that data directory, labelled by utterance id (the list is then empty).
void runFeatureSelectionMode(CommandLine& console, FileList& inputs, const Configuration& config,
                             const DataDirectory* data = nullptr);
// -C: one HTK feature file per audio file of the input list; with `data` (-D), the utterances
// of that data directory into the Kaldi archive of -K instead (the lists are then empty).
void runFeatureComputationMode(HTKIO& htk, CommandLine& console, FileList& inputs,
                               FileList& outputs, const Configuration& config,
                               const DataDirectory* data = nullptr);
// -R: PCA/LDA (+ MLLT) reduction data from labelled HTK feature files.
void runReductionMode(CommandLine& console, FileList& inputs, const Configuration& config);

// The files each mode reads and writes, registered with the guard before any
// mode runs (the driver registers the configuration file and the lists).
// Input and output names are list entries as the modes use them (trimmed).
void declareFeatureSelectionFiles(const CommandLine& console, const FileList& inputs,
                                  OutputGuard& guard);
void declareFeatureComputationFiles(const CommandLine& console, const FileList& inputs,
                                    const FileList& outputs, OutputGuard& guard);
// -D: wav.scp, segments (when there is one) and the audio files wav.scp names (not commands).
void declareDataDirectoryFiles(const DataDirectory& data, OutputGuard& guard);
void declareReductionFiles(const CommandLine& console, const FileList& inputs,
                           OutputGuard& guard);

}  // namespace vantrel
