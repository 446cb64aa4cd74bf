// How a file operation waits out another program that holds the file for a moment: on
// Windows a virus scanner or a search indexer opens every new file, and a move or a removal
// meanwhile fails. One policy for every such operation: the waits grow, and add up to a few
// seconds at most, after which the operation fails as it would have at once.
#pragma once

#include <chrono>
#include <functional>

namespace mirelune::platform {

/// The waits between the attempts of one operation: `first`, doubled after each wait up to
/// `longest`, the last one cut so that they add up to `bound`.
struct HeldFileWaits {
  std::chrono::milliseconds first{10};
  std::chrono::milliseconds longest{1000};
  std::chrono::milliseconds bound{5000};
  /// Waits that long; the thread's own sleep when empty.
  std::function<void(std::chrono::milliseconds)> sleep;
};

/// Calls `attempt` until it answers 0 (done), or a code for which `held` is false, or the
/// waits have reached their bound; answers the last code. `held` tells the codes of a file
/// that another program holds (on Windows the GetLastError() values).
unsigned long retry_while_held(const std::function<unsigned long()>& attempt,
                               const std::function<bool(unsigned long)>& held,
                               const HeldFileWaits& waits = {});

}  // namespace mirelune::platform
