// The answer of a core's validate(): empty when the request is accepted,
// otherwise the identifier and the message that every host shows for it
// (the MEX entries through their error call, Python as an exception).
#ifndef KT_COMMON_REFUSAL_H
#define KT_COMMON_REFUSAL_H

#include <string>
#include <utility>

namespace kt {

struct Refusal {
  std::string identifier;  // "Module:reason"; empty: accepted
  std::string message;

  bool refused() const { return !identifier.empty(); }
  explicit operator bool() const { return refused(); }
};

inline Refusal accepted() { return {}; }

inline Refusal refusal(std::string identifier, std::string message) {
  return Refusal{std::move(identifier), std::move(message)};
}

}  // namespace kt

#endif
