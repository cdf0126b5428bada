// Splitting a batch over N machines: --shard K/N keeps the inputs whose path (relative to the
// folder it was found in) hashes to K, so that N runs with K = 1..N together take every input once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qel::engine {

struct Shard {
  std::uint32_t index = 1;  // K, 1-based
  std::uint32_t count = 1;  // N
};

// "K/N" with 1 <= K <= N; nothing otherwise.
std::optional<Shard> ParseShard(const std::string& text);

// The shard (1..count) that a relative input path belongs to. The hash is fixed (64-bit FNV-1a of
// the path's bytes), so every machine and every release splits a batch the same way.
std::uint32_t ShardOf(const std::string& relativePath, std::uint32_t count);

}  // namespace qel::engine
