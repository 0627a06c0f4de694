// FFTW's (double-precision) wisdom as the set of its lines, for tests that
// check that planning leaves a host's wisdom as it found it: an export lists
// the lines in the order of FFTW's hash table, which an import may change.
#ifndef KT_TESTS_FFTW_WISDOM_LINES_H
#define KT_TESTS_FFTW_WISDOM_LINES_H

#include <fftw3.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> fftwWisdomLines() {
  char* text = fftw_export_wisdom_to_string();
  std::istringstream lines(text != nullptr ? text : "");
  fftw_free(text);
  std::vector<std::string> entries;
  for (std::string line; std::getline(lines, line);) entries.push_back(line);
  std::sort(entries.begin(), entries.end());
  return entries;
}

#endif
