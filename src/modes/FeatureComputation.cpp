#include "modes/Modes.h"

namespace vantrel {

void runFeatureComputationMode(HTKIO&, ConsoleHelper&, FileList&, FileList&, inputparmstruct&) {}

}  // namespace vantrel
