// Large working buffers (the TF matrix and features of a long recording, hundreds of MB) are
// filled right after they are allocated. Backed by 4 KiB pages, filling them costs a page fault
// per 4 KiB and many TLB misses afterwards; asking the kernel for transparent huge pages
// (2 MiB) before the first write makes both 512 times rarer. Only advice: where the system
// has no huge pages the call changes nothing, and the contents are never affected.
#pragma once

#include <armadillo>
#include <cstddef>

namespace vantrel {

// Advises huge pages for the whole 2 MiB pages inside [memory, memory + bytes), when bytes is
// at least kHugePageAdviceBytes. Call it before the buffer is first written.
void adviseHugePages(void* memory, std::size_t bytes);

inline constexpr std::size_t kHugePageAdviceBytes = std::size_t{8} << 20;

// The same for a matrix's memory (after set_size, before it is filled).
inline void adviseHugePages(arma::Mat<double>& m) {
  adviseHugePages(m.memptr(), m.n_elem * sizeof(double));
}

}  // namespace vantrel
