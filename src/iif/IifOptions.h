// Settings of the IIF evaluation (configuration key IIF_ZEROPADCH).
#pragma once

namespace vantrel {

struct IifOptions {
  // Channel edge handling: true averages only the shifts that keep every
  // component inside the TF matrix; false takes all 2W+1 shifts with channel
  // indices limited to the first and last channel.
  bool zeroPadChannels = true;
};

}  // namespace vantrel
