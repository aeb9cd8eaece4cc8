// The binding files of the module _vantrel, one per class or group of
// functions; module.cpp calls them in this order (a class must be bound
// before a function that takes or returns it).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "app/Parameters.h"
#include "iif/Iif.h"

namespace vantrel::python {

// An IIF set as the module holds it: the IIFs (channels counted from 0, as
// in memory) and the file it was read from ("" when made in Python).
struct IIFSetData {
  std::vector<Iif> iifs;
  std::string source;
};

// A Config, or the name of a configuration file read as Config(path) reads it.
inputparmstruct configArgument(const pybind11::handle& config);
// An IIFSet, or the name of an IIF definition file.
IIFSetData iifsArgument(const pybind11::handle& iifs);

void bindConfig(pybind11::module_& m);     // Config
void bindIIFSet(pybind11::module_& m);     // IIFSet
void bindExtractor(pybind11::module_& m);  // Extractor, center_frequencies
void bindOnline(pybind11::module_& m);     // OnlineExtractor
void bindAudio(pybind11::module_& m);      // load_audio
void bindHTK(pybind11::module_& m);        // write_htk, read_htk
void bindMLF(pybind11::module_& m);        // MLF, read_mlf

}  // namespace vantrel::python
