// Feature selection mode (-T): training data collection and the selection
// loop that repeatedly replaces the least relevant IIF of a working set by a
// random one.
#pragma once

#include <armadillo>
#include <cstdint>

#include "app/ConsoleHelper.h"
#include "app/FileList.h"
#include "app/Parameters.h"
#include "htk/HTKIO.h"
#include "iif/IifSet.h"
#include "base/MemoryLimit.h"

namespace vantrel {

// Refuses, before any audio is read, selection settings that cannot work:
// fatal "[ERROR] " naming the key and value, status 10.
void checkSelectionSettings(const FileList& inputs, const inputparmstruct& parms);

// Refuses (fatal, status 10) a selection whose class-sized tables exceed
// `available` bytes: the label matrix Y (frames x K) and the cross-products
// of the working set of setSize IIFs with it ((setSize + 1) x K, twice while
// they are formed), all doubles. An MLF with a label per frame makes K as
// large as the frame count.
void checkSelectionMemory(uint64_t frames, uint64_t K, uint64_t setSize,
                          uint64_t available = physicalMemoryBytes());

// Collects the training data: the TF matrices of the chosen files stacked
// (frames x FB_NFILTERS), the frame labels (class index, -1 for gap frames),
// the initial working set of IIFSEL_NUMIIFS + 1 IIFs and its values on the
// stacked TF matrix (frames x IIFs), and the class map of the whole MLF.
void generateMLFandIIFData(HTKIO& htk, ConsoleHelper& console, FileList& inputs,
                           inputparmstruct& parms, arma::Mat<double>& tfValues,
                           arma::Mat<double>& iifValues, arma::Col<double>& frameLabels,
                           IifSet& iifs, PhonemeMap& phonemes);

}  // namespace vantrel
