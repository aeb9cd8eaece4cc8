/*
 * The -R entry point returns without reading its inputs or writing output.
 */
#include "modes/Modes.h"

namespace vantrel {

void runReductionMode(HTKIO&, ConsoleHelper&, FileList&, inputparmstruct&) {}

}  // namespace vantrel
