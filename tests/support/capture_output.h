// An Output that keeps its lines and its warnings, so that tests read what the program
// would print.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/output.h"

namespace mirelune::testing_support {

class CaptureOutput : public Output {
 public:
  void line(std::string_view text) override { lines.emplace_back(text); }
  void warning(std::string_view text) override { warnings.emplace_back(text); }
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
};

}  // namespace mirelune::testing_support
