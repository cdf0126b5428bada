// Shard parsing and the fixed hash that assigns each input to one shard.
#include "engine/base/input_shard.h"

#include <cerrno>
#include <cstdlib>

namespace qel::engine {
namespace {

std::optional<std::uint32_t> ParsePositive(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<Shard> ParseShard(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto index = ParsePositive(text.substr(0, slash));
  const auto count = ParsePositive(text.substr(slash + 1));
  if (!index || !count || *index > *count) return std::nullopt;
  return Shard{*index, *count};
}

std::uint32_t ShardOf(const std::string& relativePath, std::uint32_t count) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : relativePath) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return count == 0 ? 1 : static_cast<std::uint32_t>(hash % count) + 1;
}

}  // namespace qel::engine
