// An environment variable set (or unset) for the life of an object, then
// put back as it was. The tests that run the libraries at several thread
// counts change PXK_THREADS this way, so that a failing assertion cannot
// leave the next test with another count.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace test_support {

class ScopedEnv {
  public:
    // value nullopt unsets the variable.
    ScopedEnv(std::string name, const std::optional<std::string> &value) : name_(std::move(name)) {
        if (const char *old = std::getenv(name_.c_str()))
            old_ = old;
        if (value)
            setenv(name_.c_str(), value->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// PXK_THREADS for the life of the object.
class ThreadLimit : public ScopedEnv {
  public:
    explicit ThreadLimit(int n) : ScopedEnv("PXK_THREADS", std::to_string(n)) {}
    explicit ThreadLimit(const char *n) : ScopedEnv("PXK_THREADS", std::string(n)) {}
    explicit ThreadLimit(const std::optional<std::string> &n) : ScopedEnv("PXK_THREADS", n) {}
};

} // namespace test_support
