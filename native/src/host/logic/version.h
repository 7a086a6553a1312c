// Semantic versions as update manifests and the package give them ("0.1.2", "v1.0.0-beta.2").
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
  std::string build;             // build metadata; ignored by comparison

  std::string text() const;  // without build metadata
};

// A leading "v" or "V" is accepted; anything that is not a whole semantic version is not.
std::optional<SemVer> parse_version(std::string_view text);

// Semantic-version precedence: a pre-release sorts before its release, numeric identifiers
// compare as numbers and before alphanumeric ones.
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

}  // namespace tarvolen
