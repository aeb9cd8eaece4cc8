// The insides of the public classes (their pimpls) and the one place that
// reaches them. Internal to libvantrel: never installed.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "api/ExtractionCore.h"
#include "app/Parameters.h"
#include "iif/IifSetData.h"
#include "reduction/ReductionData.h"
#include "vantrel/Config.h"
#include "vantrel/IifSet.h"
#include "vantrel/Reduction.h"

namespace vantrel {

// Owned by one Config: copying a Config copies this record, so a set() on one copy does not show
// in another.
struct Config::Impl {
  inputparmstruct parms;
};

// Reached through a pointer to const, so copies of an IifSet can share it. The path goes to the
// core as the name of the set.
struct IifSet::Impl {
  IifSetData set;
  std::string path;
};

struct Reduction::Impl {
  ReductionData data;
  std::string base;
};

// The accessors return references into the pimpl, not copies, so a result must not outlive the
// last object that holds that pimpl.
struct ApiAccess {
  static const inputparmstruct& parms(const Config& c) { return c.impl_->parms; }
  static const IifSetData& set(const IifSet& s) { return s.impl_->set; }
  static const std::string& path(const IifSet& s) { return s.impl_->path; }
  static const ReductionData& data(const Reduction& r) { return r.impl_->data; }
  static const std::string& base(const Reduction& r) { return r.impl_->base; }

  // The computation of an extractor for these arguments (checked).
  static std::shared_ptr<const api::ExtractionCore> core(const Config& config, const IifSet& iifs,
                                                         const Reduction* reduction) {
    // Data and base go together: a null reduction gives a null data pointer and an empty base.
    return std::make_shared<const api::ExtractionCore>(
        parms(config), set(iifs), path(iifs), reduction != nullptr ? &data(*reduction) : nullptr,
        reduction != nullptr ? base(*reduction) : std::string());
  }

  // Fills the Impl while it is still mutable; once wrapped, it is reachable only as const. Both
  // arguments are moved in, so a caller that moves its data avoids a copy.
  static IifSet makeIifSet(IifSetData set, std::string path) {
    auto impl = std::make_shared<IifSet::Impl>();
    impl->set = std::move(set);
    impl->path = std::move(path);
    return IifSet(std::move(impl));
  }
  static Reduction makeReduction(ReductionData data, std::string base) {
    auto impl = std::make_shared<Reduction::Impl>();
    impl->data = std::move(data);
    impl->base = std::move(base);
    return Reduction(std::move(impl));
  }
};

}  // namespace vantrel
