// Entry points of the three modes, called by main() in the order -T, -C, -R.
#pragma once

#include "driver/ConsoleHelper.h"
#include "driver/FileList.h"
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

}  // namespace vantrel
