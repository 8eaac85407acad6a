#pragma once

// One environment variable changed for a scope and put back as it was, its old value or unset,
// so that tests sharing a process leave each other the environment they found.
//
//   const ScopedEnv data_dirs("XDG_DATA_DIRS", folder.string());
//   const ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);  // unset meanwhile

#include <stdlib.h>

#include <optional>
#include <string>

namespace tervalo::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes the variable again within the scope; the end still puts back the value found first.
  void set(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tervalo::testing
