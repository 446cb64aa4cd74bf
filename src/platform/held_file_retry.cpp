// The one policy of waiting out a held file.
#include "platform/held_file_retry.h"

#include <algorithm>
#include <thread>

namespace mirelune::platform {

// Runs the attempt before any wait, so success or a code that is not held returns without
// sleeping.
unsigned long retry_while_held(const std::function<unsigned long()>& attempt,
                               const std::function<bool(unsigned long)>& held,
                               const HeldFileWaits& waits) {
  std::chrono::milliseconds waited{0}, next = waits.first;
  for (;;) {
    unsigned long code = attempt();
    // The bound is tested after the attempt, so one last try follows the final wait.
    if (code == 0 || !held(code) || waited >= waits.bound) return code;
    // With the defaults, seven waits from 10 to 640 and three of 1000 make 4270 ms, so the last is
    // cut to 730.
    std::chrono::milliseconds wait = std::min(next, waits.bound - waited);
    if (waits.sleep)
      waits.sleep(wait);
    else
      std::this_thread::sleep_for(wait);
    waited += wait;
    next = std::min(next * 2, waits.longest);
  }
}

}  // namespace mirelune::platform
