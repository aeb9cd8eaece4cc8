// vantrel::IifSet and vantrel::Reduction: files read with the program's own
// readers, kept behind shared, never-changing pimpls.
#include "api/ApiAccess.h"
#include "api/ApiErrors.h"
#include "iif/IifDefinitionFile.h"
#include "vantrel/IifSet.h"
#include "vantrel/Reduction.h"

namespace vantrel {

IifSet::IifSet(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

IifSet IifSet::load(const std::string& path) {
  return api::guarded([&] { return ApiAccess::makeIifSet(readIifDefinitionFile(path), path); });
}

int IifSet::size() const { return impl_->set.size(); }
const std::string& IifSet::path() const { return impl_->path; }

Reduction::Reduction(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

Reduction Reduction::load(const std::string& base) {
  return api::guarded([&] {
    ReductionData data;
    loadReductionData(base, data);
    return ApiAccess::makeReduction(std::move(data), base);
  });
}

// T is held transposed: feature components x output components.
int Reduction::outputDim() const { return static_cast<int>(impl_->data.T.n_cols); }
int Reduction::inputDim() const { return static_cast<int>(impl_->data.T.n_rows); }
const std::string& Reduction::base() const { return impl_->base; }

}  // namespace vantrel
