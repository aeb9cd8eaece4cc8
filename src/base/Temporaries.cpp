#include "base/Temporaries.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>

namespace vantrel {
namespace {

// A slot holds one name; its state says whether the handler may read it.
enum SlotState : int { kFree = 0, kClaimed = 1, kLive = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  char name[PATH_MAX];
};

// Slots come in chunks of 64, allocated when needed and never freed (a
// handler may be reading them): 256 chunks give 16384 slots, more than -j
// 1024 with a few files per worker needs.
constexpr int kSlotsPerChunk = 64;
constexpr int kChunks = 256;

struct Chunk {
  Slot slots[kSlotsPerChunk];
};

std::atomic<Chunk*> chunks[kChunks];
std::mutex chunkMutex;

// Signals noted while a DeferredSignals guard lives; the guards' count.
// The handler notes the signal before it reads the count, and a guard's end
// lowers the count before it reads the note (both sequentially consistent),
// so a signal is never lost between the two.
std::atomic<int> deferring{0};
std::atomic<int> pendingSignal{0};

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<Chunk*>::is_always_lock_free,
              "the registry is read from a signal handler");

// Async-signal-safe: atomics without locks and unlink().
void removeTemporaries() {
  for (auto& c : chunks) {
    Chunk* chunk = c.load(std::memory_order_acquire);
    if (chunk == nullptr) break;
    for (Slot& slot : chunk->slots) {
      if (slot.state.load(std::memory_order_acquire) == kLive) ::unlink(slot.name);
    }
  }
}

[[noreturn]] void endBySignal(int signal) {
  removeTemporaries();
  ::_exit(128 + signal);
}

extern "C" void onTerminatingSignal(int signal) {
  pendingSignal.store(signal);
  if (deferring.load() > 0) return;
  endBySignal(signal);
}

}  // namespace

int registerTemporary(const char* name) {
  const std::size_t length = std::strlen(name);
  if (length >= PATH_MAX) return -1;
  for (int c = 0; c < kChunks; ++c) {
    Chunk* chunk = chunks[c].load(std::memory_order_acquire);
    if (chunk == nullptr) {
      const std::lock_guard<std::mutex> lock(chunkMutex);
      chunk = chunks[c].load(std::memory_order_acquire);
      if (chunk == nullptr) {
        chunk = new Chunk;
        chunks[c].store(chunk, std::memory_order_release);
      }
    }
    for (int s = 0; s < kSlotsPerChunk; ++s) {
      Slot& slot = chunk->slots[s];
      int expected = kFree;
      if (!slot.state.compare_exchange_strong(expected, kClaimed)) continue;
      std::memcpy(slot.name, name, length + 1);
      slot.state.store(kLive, std::memory_order_release);
      return c * kSlotsPerChunk + s;
    }
  }
  return -1;
}

void releaseTemporary(int slot) {
  if (slot < 0) return;
  Chunk* chunk = chunks[slot / kSlotsPerChunk].load(std::memory_order_acquire);
  chunk->slots[slot % kSlotsPerChunk].state.store(kFree, std::memory_order_release);
}

void installTemporaryCleanup() {
  struct sigaction action {};
  action.sa_handler = onTerminatingSignal;
  // A deferred signal must not make the calls of the guarded code fail.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int s : kSignals) sigaddset(&action.sa_mask, s);
  for (const int s : kSignals) {
    // A signal ignored when the program starts (nohup) stays ignored.
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

DeferredSignals::DeferredSignals() { deferring.fetch_add(1); }

DeferredSignals::~DeferredSignals() {
  if (deferring.fetch_sub(1) == 1) {
    const int signal = pendingSignal.load();
    if (signal != 0) endBySignal(signal);
  }
}

}  // namespace vantrel
