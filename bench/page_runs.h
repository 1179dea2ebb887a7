// Helpers of the programs that convert whole pages and time them (encode_table, lossy_check,
// colour_masks): the process CPU time, the median of a run's times, a page's name without folder
// and suffix, and the start of a run (its output folder and a library state).
#ifndef NORV_BENCH_PAGE_RUNS_H
#define NORV_BENCH_PAGE_RUNS_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "qtz_state.h"

namespace pageruns {

// CPU time this process has used, in milliseconds.
inline double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The median of the times (0 for none).
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// "dir/page.tif" gives "page".
inline std::string baseName(const std::string &path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  return name.substr(0, name.find_last_of('.'));
}

// Makes the output folder when it is missing and a library state that prints its messages to
// the standard error; a message and exit status 2 when either fails.
inline QtzState *startRun(const char *program, const std::string &dir) {
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  QtzState *state = nullptr;
  if (made || Qtz_initQtzState(&state, nullptr, nullptr, stderr, Qtz_fileErrPrinter, 1, 1) != 0) {
    std::fprintf(stderr, "%s: cannot make %s or a library state %s\n", program, dir.c_str(),
                 made.message().c_str());
    std::exit(2);
  }
  return state;
}

}  // namespace pageruns

#endif
