// Entry points of the three modes, called by main() in the order -T, -C, -R.
#pragma once

#include "driver/ConsoleHelper.h"
#include "driver/FileList.h"
#include "driver/OutputGuard.h"
#include "driver/Parameters.h"
#include "htk/HTKIO.h"

namespace vantrel {

// -T: selects an IIF set from labelled training audio and writes it (-F).
void runFeatureSelectionMode(HTKIO& htk, ConsoleHelper& console, FileList& inputs,
                             inputparmstruct& parms);
// -C: one HTK feature file per audio file of the input list.
void runFeatureComputationMode(HTKIO& htk, ConsoleHelper& console, FileList& inputs,
                               FileList& outputs, inputparmstruct& parms);
// -R: PCA/LDA (+ MLLT) reduction data from labelled HTK feature files.
void runReductionMode(HTKIO& htk, ConsoleHelper& console, FileList& inputs, inputparmstruct& parms);

// The files each mode reads and writes, registered with the guard before any
// mode runs (the driver registers the configuration file and the lists).
// Input and output names are list entries as the modes use them (trimmed).
void declareFeatureSelectionFiles(const ConsoleHelper& console, const FileList& inputs,
                                  OutputGuard& guard);
void declareFeatureComputationFiles(const ConsoleHelper& console, const FileList& inputs,
                                    const FileList& outputs, OutputGuard& guard);
void declareReductionFiles(const ConsoleHelper& console, const FileList& inputs,
                           OutputGuard& guard);

}  // namespace vantrel
