#include "host/logic/page_keys.h"

#include <algorithm>

namespace tarvolen {

void PageKeys::issued(std::string key) {
  if (key.empty()) return;
  // Navigations that never commit leave their keys here; a handful is all a commit can need.
  if (pending_.size() == kMaxPending) pending_.erase(pending_.begin());
  pending_.push_back(std::move(key));
}

void PageKeys::committed() {
  if (pending_.empty()) return;
  shown_ = std::move(pending_);
  pending_.clear();
}

bool PageKeys::accepts(const std::string& key) const {
  return !key.empty() && std::find(shown_.begin(), shown_.end(), key) != shown_.end();
}

}  // namespace tarvolen
