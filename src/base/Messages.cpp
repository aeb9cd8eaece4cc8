/*
 * Routes each thread's messages through a thread-local pointer, null meaning standard output.
 */
#include "base/Messages.h"

#include <iostream>

namespace vantrel {
namespace {

thread_local std::ostream* current = nullptr;

}  // namespace

std::ostream& messages() { return current != nullptr ? *current : std::cout; }

CapturedMessages::CapturedMessages() : previous_(current) { current = &buffer_; }

// Captures may nest, provided they end in reverse order on their own thread.
CapturedMessages::~CapturedMessages() { current = previous_; }

std::string CapturedMessages::take() {
  std::string text = buffer_.str();
  buffer_.str(std::string());
  buffer_.clear();
  return text;
}

}  // namespace vantrel
