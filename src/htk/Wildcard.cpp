#include "htk/Wildcard.h"

namespace vantrel {

bool wildcardMatch(const char* pattern, const char* text) {
  // Literal prefix: everything before the first '*' must match one to one.
  while (*text != '\0' && *pattern != '*') {
    if (*pattern != *text && *pattern != '?') return false;
    ++pattern;
    ++text;
  }
  // Star phase. resume: pattern position after the last '*'; retry: the text
  // position from which that '*' is tried next. Set by the first '*', which
  // the loop meets before any mismatch (the prefix phase stopped on it).
  const char* resume = nullptr;
  const char* retry = nullptr;
  while (*text != '\0') {
    if (*pattern == '*') {
      if (*++pattern == '\0') return true;
      resume = pattern;
      retry = text + 1;
    } else if (*pattern == *text || *pattern == '?') {
      ++pattern;
      ++text;
    } else {
      pattern = resume;
      text = retry++;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

}  // namespace vantrel
