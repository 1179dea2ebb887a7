// A message sink for tests that keeps every line a control's message channel hands on, with the
// count of error lines that start with a text.
#ifndef CTL_TEST_MESSAGE_LINES_H
#define CTL_TEST_MESSAGE_LINES_H

#include <string>
#include <utility>
#include <vector>

#include "comp_dispatch.h"

namespace ctl_test {

struct MessageLines final : comp::MessageSink {
  std::vector<std::pair<int32_t, std::string>> lines;
  void message(int32_t kind, const char *line) override { lines.emplace_back(kind, line); }
  int errorsStartingWith(const std::string &start) const {
    int n = 0;
    for (const auto &[kind, line] : lines)
      n += kind == comp::kMessageError && line.rfind(start, 0) == 0;
    return n;
  }
};

}  // namespace ctl_test

#endif
