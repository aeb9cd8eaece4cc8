/*
 * Makes the block-wise calls throw an internal error in any writer that does not override them.
 */
#include "htk/FeatureWriter.h"

#include "base/Errors.h"

namespace vantrel {
namespace {

[[noreturn]] void notStreaming() {
  throw Error("block-wise writing asked of a writer that cannot stream", Error::kInternal);
}

}  // namespace

// A writer whose canStream() can return true must override all four, abandon() included, or
// dropping a partial output throws as well.
void FeatureWriter::begin(const std::string&, arma::uword, arma::uword) { notStreaming(); }
void FeatureWriter::append(const arma::Mat<double>&) { notStreaming(); }
void FeatureWriter::commit() { notStreaming(); }
void FeatureWriter::abandon() { notStreaming(); }

}  // namespace vantrel
