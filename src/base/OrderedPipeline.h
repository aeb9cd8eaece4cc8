// Work items 0 .. count-1 done by worker threads, their results handed to the
// calling thread in item order.
//
// produce(i, w) runs on worker w (0 .. workers-1) and returns the Result of
// item i; consume(i, result) runs on the calling thread, for i = 0, 1, ...
// in order, whatever order the workers finish in. At most `window` items are
// in work or waiting to be consumed at once, so the memory of the results is
// bounded by the window, not by the count. With one worker no thread is
// started: produce and consume alternate on the calling thread, exactly as a
// plain loop would.
//
// An exception escaping produce() is carried to the calling thread and
// thrown there when its item's turn comes; one escaping consume() stops the
// workers (they finish their current item) and passes on. No exception ever
// ends a worker thread.
//
// No more threads are started than there are items. When the system refuses
// a thread (std::system_error: no memory for its stack, a process limit),
// the items go to the threads started before it; when it refuses the first,
// the calling thread does the work as with one worker, using worker 0.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel {

template <class Result>
class OrderedPipeline {
 public:
  OrderedPipeline(unsigned workers, std::size_t window)
      : workers_(workers < 1 ? 1 : workers), window_(window < workers_ ? workers_ : window) {}

  template <class Produce, class Consume>
  void run(std::size_t count, Produce&& produce, Consume&& consume) {
    if (workers_ == 1) {
      for (std::size_t i = 0; i < count; ++i) consume(i, produce(i, 0u));
      return;
    }
    count_ = count;
    next_ = 0;
    consumed_ = 0;
    stop_ = false;
    slots_.assign(window_, Slot{});
    std::vector<std::thread> threads;
    const auto wanted = static_cast<unsigned>(std::min<std::size_t>(workers_, count));
    threads.reserve(wanted);
    for (unsigned w = 0; w < wanted; ++w) {
      try {
        threads.emplace_back([this, w, &produce] { work(w, produce); });
      } catch (const std::system_error&) {
        break;
      }
    }
    if (threads.empty()) {
      slots_.clear();
      for (std::size_t i = 0; i < count; ++i) consume(i, produce(i, 0u));
      return;
    }
    std::exception_ptr failure;
    try {
      for (std::size_t i = 0; i < count; ++i) {
        Slot slot;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          Slot& s = slots_[i % window_];
          done_.wait(lock, [&s] { return s.ready; });
          slot = std::move(s);
          s = Slot{};
          consumed_ = i + 1;
        }
        free_.notify_all();
        if (slot.error) std::rethrow_exception(slot.error);
        consume(i, std::move(*slot.result));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    free_.notify_all();
    for (std::thread& t : threads) t.join();
    slots_.clear();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  struct Slot {
    bool ready = false;
    std::optional<Result> result;
    std::exception_ptr error;
  };

  template <class Produce>
  void work(unsigned w, Produce& produce) {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        free_.wait(lock, [this] { return stop_ || next_ >= count_ || next_ < consumed_ + window_; });
        if (stop_ || next_ >= count_) return;
        i = next_++;
      }
      Slot slot;
      try {
        slot.result.emplace(produce(i, w));
      } catch (...) {
        slot.error = std::current_exception();
      }
      slot.ready = true;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        slots_[i % window_] = std::move(slot);
      }
      done_.notify_all();
    }
  }

  const unsigned workers_;
  const std::size_t window_;
  std::mutex mutex_;
  std::condition_variable free_, done_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0, next_ = 0, consumed_ = 0;
  bool stop_ = false;
};

}  // namespace vantrel
