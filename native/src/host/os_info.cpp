// The OS facts placed in every page (`__TARVOLEN__.os`), read once at start-up.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "host/services.h"

namespace tarvolen {

namespace {

// The distribution's version ("12" on Debian 12) from os-release; the kernel's release
// when there is none.
std::string system_version(const std::string& kernel_release) {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VERSION_ID=", 0) != 0) continue;
      std::string v = line.substr(11);
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      if (!v.empty()) return v;
    }
  }
  return kernel_release;
}

// "zh_CN.UTF-8" -> "zh-CN"; none for the C locale.
json locale_tag() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    if (std::strcmp(v, "C") == 0 || std::strcmp(v, "POSIX") == 0 || std::strncmp(v, "C.", 2) == 0) return nullptr;
    std::string tag = v;
    tag = tag.substr(0, tag.find_first_of(".@"));
    for (char& c : tag)
      if (c == '_') c = '-';
    return tag.empty() ? json(nullptr) : json(tag);
  }
  return nullptr;
}

}  // namespace

json os_facts() {
  struct utsname u {};
  uname(&u);
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  return {{"platform", "linux"},
          {"arch", u.machine},
          {"family", "unix"},
          {"version", system_version(u.release)},
          {"type", "linux"},
          {"locale", locale_tag()},
          {"hostname", host[0] ? json(host) : json(nullptr)},
          {"eol", "\n"},
          {"exeExtension", ""}};
}

}  // namespace tarvolen
