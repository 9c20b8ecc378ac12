// Hidden names for the recreated file while it is written.
#include "platform/hidden_name.h"

namespace meldry {

std::string hidden_name(std::uint64_t seed, int attempt) {
  std::uint64_t x = seed ^ static_cast<std::uint64_t>(attempt + 1) * 0x9e3779b97f4a7c15u;
  // splitmix64's finaliser spreads every input bit over the digits.
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
  x ^= x >> 31;
  std::string name = ".meldry-";
  for (int shift = 60; shift >= 0; shift -= 4) name += "0123456789abcdef"[(x >> shift) & 0xf];
  return name;
}

std::string probe_name(const std::string& name) {
  std::string probe = name;
  if (probe.empty()) return probe;
  probe[0] = probe[0] == '.' ? '_' : '.';
  for (std::size_t i = 1; i < probe.size() && (static_cast<unsigned char>(probe[i]) & 0xc0) == 0x80;
       ++i)
    probe[i] = '_';
  return probe;
}

}  // namespace meldry
