/*
 * The -T entry point returns at once and leaves its arguments untouched.
 */
#include "modes/Modes.h"

namespace vantrel {

void runFeatureSelectionMode(HTKIO&, ConsoleHelper&, FileList&, inputparmstruct&) {}

}  // namespace vantrel
