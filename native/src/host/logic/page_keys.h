// The keys a window's page calls with. Each navigation of the window's top frame to one of
// the application's pages gets a fresh key, placed in the page script before the request
// goes out; the document now shown keeps its own key until the new one is committed, so its
// calls in flight around a reload are answered, and a fetch of the page's HTML by a script
// (no navigation) changes nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvolen {

class PageKeys {
 public:
  // A navigation starts: the key the next document is given.
  void issued(std::string key);
  // A document is committed in the top frame. It carries one of the keys issued since the
  // last commit (the last one, unless a navigation started while an earlier one was already
  // committing); from now on those are the keys accepted, and the replaced document's are not.
  // A commit with no key issued (a page that is not the application's) changes nothing.
  void committed();
  bool accepts(const std::string& key) const;

 private:
  static constexpr size_t kMaxPending = 8;
  std::vector<std::string> shown_, pending_;
};

}  // namespace tarvolen
