// The IIF definition file: an IIF set as text.
//
// Layout: lines separated by line feeds (a carriage return before a line feed
// is dropped, so CR LF files read alike). A line with '#' in the first column
// is a comment, an empty (or blank) line is skipped, every other line is one
// IIF: "W e1 x1 m1 e2 x2 m2 ..." in decimal integers separated by white space,
// element numbers counted from 1 (in memory from 0). After the last complete
// triple a token starting with '#' ends the line (a trailing comment).
//
// A written file starts with a comment header whose first line gives the
// date ("# Generated with Vantrel on " + ctime text; SOURCE_DATE_EPOCH, a
// number of seconds since 1970, fixes it in UTC), then one line per IIF:
// W and each component's element number, exponent and offset, each number
// preceded by one blank.
#pragma once

#include <armadillo>
#include <cstddef>
#include <string>

#include "iif/IifSetData.h"

namespace vantrel {

// Reads an IIF definition file. A file that cannot be opened or read, or a
// line that is malformed (not a number, a triple cut short, a negative window
// length, an order of 0), is fatal: "[ERROR] " with file and line, status 10.
IifSetData readIifDefinitionFile(const std::string& fileName);

// Writes the whole set. Prints "Saving IIF set to file <fileName>"; the file
// is written under a temporary name and renamed into place when complete.
// A file that cannot be created or written is fatal ("[ERROR] ", status 10),
// and an older file of that name is kept.
void writeIifDefinitionFile(const std::string& fileName, const IifSetData& set);
// The same with the IIFs at positions order(0), order(1), ... (each below
// set.size()), in that order.
void writeIifDefinitionFile(const std::string& fileName, const IifSetData& set,
                            const arma::Col<arma::u32>& order);
// The whole set without one component: `component` is its running number
// when the components of all IIFs are counted from 0 in set order.
void writeIifDefinitionFileWithoutComponent(const std::string& fileName, const IifSetData& set,
                                            std::size_t component);

}  // namespace vantrel
