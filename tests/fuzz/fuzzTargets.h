// The two fuzzed entry points.  Each decodes the bytes into one call of its
// module through the standalone host, checks the call, and after a refusal
// checks that the module still serves an ordinary call.  The result is empty
// when everything held, else a description of what failed.
#ifndef KELVANE_TORVISH_FUZZ_TARGETS_H
#define KELVANE_TORVISH_FUZZ_TARGETS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

std::string fuzzKelvaneCall(const std::uint8_t* data, std::size_t size);
std::string fuzzTorvishCall(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz

#endif
