// libvantrel: speech recordings -> features (gammatone TF analysis, IIFs with
// deltas, optional reduction), the computation of `vantrel -C` for samples
// in memory. Everything is in namespace vantrel; errors are vantrel::Error.
#pragma once

#include "vantrel/Config.h"
#include "vantrel/Error.h"
#include "vantrel/Export.h"
#include "vantrel/Extractor.h"
#include "vantrel/Features.h"
#include "vantrel/IifSet.h"
#include "vantrel/OnlineExtractor.h"
#include "vantrel/Reduction.h"
