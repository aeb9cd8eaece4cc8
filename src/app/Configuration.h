// The configuration file's settings as the option structs of the modules that
// use them. The file is read into the parameter record (Parameters.h), which
// the -A listing prints; everything below the application sees only these.
#pragma once

#include "app/Parameters.h"
#include "extract/FeatureOptions.h"
#include "reduction/ReductionOptions.h"
#include "selection/SelectionOptions.h"

namespace vantrel {

struct Configuration {
  FeatureOptions features;
  SelectionOptions selection;
  ReductionOptions reduction;
};

Configuration configurationOf(const inputparmstruct& parms);

}  // namespace vantrel
