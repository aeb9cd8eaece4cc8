// Memory bounds for tables whose size the input decides (classes of an MLF,
// feature components of HTK files): the bytes a table needs are worked out
// from its dimensions before anything is allocated, and a run that cannot
// fit in the machine's physical memory is refused up front instead of
// swapping or being killed halfway.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace vantrel {

// Physical memory of the machine in bytes: sysconf(_SC_PHYS_PAGES) times the
// page size; 0 when the system does not tell (then nothing is refused).
uint64_t physicalMemoryBytes();

// Product of the factors, saturating at the largest uint64_t instead of
// wrapping around.
uint64_t saturatingProduct(std::initializer_list<uint64_t> factors);
// a + b, saturating likewise.
uint64_t saturatingSum(uint64_t a, uint64_t b);

// Fatal (status 10) when `bytes` exceeds `available` (> 0):
//   "[ERROR] <what> need <bytes> bytes, more than the <available> bytes of
//   physical memory of this machine.\n"
// `what` names the table and the dimensions that decide its size.
void requireMemory(uint64_t bytes, const std::string& what,
                   uint64_t available = physicalMemoryBytes());

}  // namespace vantrel
