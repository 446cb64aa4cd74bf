// An Output that keeps its lines, so that tests read what the program would print.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/output.h"

namespace mirelune {

class CaptureOutput : public Output {
 public:
  void line(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

}  // namespace mirelune
