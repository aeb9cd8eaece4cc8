// Warnings about a configuration file that the program reads without error
// but probably not as meant. The run goes on as before; only messages are
// added.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "app/Parameters.h"

namespace vantrel {

class FileList;

// Prints one "[WARNING] " line per finding, in file order:
//  * a key the program does not read, with the nearest known key when it is
//    close (edit distance, letter case ignored, at most 2 or a third of the
//    key's length);
//  * a key set on a second line (the first line counts, as ever);
//  * a boolean key whose value is neither T nor F (it reads as false).
// Lines are named by their number in config.fileName().
void warnAboutConfiguration(const FileList& config, std::ostream& out);

// The known key nearest to `key` by keyDistance, when it is at most 2 or a
// third of the key's length away; "" when none is.
std::string nearestKey(const std::string& key, const std::vector<ConfigurationKey>& known);

// Edit distance (insertions, deletions, substitutions and transpositions of
// two neighbouring characters, each 1) between a and b, letter case ignored.
std::size_t keyDistance(const std::string& a, const std::string& b);

}  // namespace vantrel
