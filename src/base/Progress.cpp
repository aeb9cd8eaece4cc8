/*
 * Keeps the process-wide progress switch in an atomic, so threads may read it concurrently.
 */
#include "base/Progress.h"

#include <atomic>

namespace vantrel {
namespace {
std::atomic<bool> progressOn{true};
}  // namespace

void setProgressShown(bool shown) { progressOn.store(shown); }

bool progressShown() { return progressOn.load(); }

}  // namespace vantrel
