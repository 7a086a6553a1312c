// Managed state: objects registered once at start-up, found by their type.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace tarvolen {

class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    // Registering a type again replaces the earlier object.
    items_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mu_);
    // The key is exactly T: an object managed as its derived class is not found under its base.
    // That also makes the cast back from void valid.
    auto it = items_.find(std::type_index(typeid(T)));
    return it == items_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

}  // namespace tarvolen
