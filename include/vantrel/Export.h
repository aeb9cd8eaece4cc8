// VANTREL_API marks the classes libvantrel exports. The library is built with
// hidden visibility (-fvisibility=hidden, and the internal modules' symbols
// made local at link time), so only classes marked so are part of its ABI.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define VANTREL_API __attribute__((visibility("default")))
#else
#define VANTREL_API
#endif
