// The regression corpus: inputs that once made a fuzz target fail, replayed
// through the same checks with the ordinary compiler.  Also a fixed set of
// pseudo-random inputs, so that the checks run where no fuzzer is available.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzzTargets.h"

namespace {

using FuzzCall = std::string (*)(const std::uint8_t*, std::size_t);

std::vector<std::filesystem::path> corpusFiles(const std::string& target) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = std::filesystem::path(FUZZ_CORPUS_DIR) / target;
  if (std::filesystem::is_directory(dir))
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

void replayCorpus(const std::string& target, FuzzCall call) {
  for (const std::filesystem::path& file : corpusFiles(target)) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    EXPECT_EQ(call(bytes.data(), bytes.size()), "") << file.filename();
  }
}

void replayPseudoRandom(FuzzCall call, std::uint32_t seed, int count) {
  std::mt19937 generator(seed);
  for (int k = 0; k < count; ++k) {
    std::vector<std::uint8_t> bytes(1 + generator() % 200);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(generator());
    EXPECT_EQ(call(bytes.data(), bytes.size()), "") << "pseudo-random input " << k;
  }
}

}  // namespace

TEST(FuzzReplay, KelvaneCorpus) { replayCorpus("kelvane", fuzz::fuzzKelvaneCall); }
TEST(FuzzReplay, TorvishCorpus) { replayCorpus("torvish", fuzz::fuzzTorvishCall); }
TEST(FuzzReplay, KelvanePseudoRandomInputs) { replayPseudoRandom(fuzz::fuzzKelvaneCall, 1, 400); }
TEST(FuzzReplay, TorvishPseudoRandomInputs) { replayPseudoRandom(fuzz::fuzzTorvishCall, 2, 1000); }
