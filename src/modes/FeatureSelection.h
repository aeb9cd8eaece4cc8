// Feature selection mode (-T): training data collection and the selection
// loop that repeatedly replaces the least relevant IIF of a working set by a
// random one.
#pragma once

#include <armadillo>

#include "driver/ConsoleHelper.h"
#include "driver/FileList.h"
#include "driver/Parameters.h"
#include "htk/HTKIO.h"
#include "iif/IntegrationFeatureFactory.h"

namespace vantrel {

// Refuses, before any audio is read, selection settings that cannot work:
// fatal "[ERROR] " naming the key and value, status 10.
void checkSelectionSettings(const FileList& inputs, const inputparmstruct& parms);

// Collects the training data: the TF matrices of the chosen files stacked
// (frames x FB_NFILTERS), the frame labels (class index, -1 for gap frames),
// the initial working set of IIFSEL_NUMIIFS + 1 IIFs and its values on the
// stacked TF matrix (frames x IIFs), and the class map of the whole MLF.
void generateMLFandIIFData(HTKIO& htk, ConsoleHelper& console, FileList& inputs,
                           inputparmstruct& parms, arma::Mat<double>& tfValues,
                           arma::Mat<double>& iifValues, arma::Col<double>& frameLabels,
                           IntegrationFeatureFactory& iifs, PhonemeMap& phonemes);

}  // namespace vantrel
