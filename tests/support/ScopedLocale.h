#pragma once

#include <clocale>
#include <string>

namespace velnote::testing {

// Puts a locale in force in every category of the C library for its lifetime, as Qt does with the
// user's locale at start; made() is false where the system has no such locale (scripts/install-deps
// generates the ones the tests use).
class ScopedLocale {
  public:
    explicit ScopedLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
        made_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    bool made() const { return made_; }

  private:
    std::string previous_;
    bool made_ = false;
};

} // namespace velnote::testing

// Skips the test where the locale cannot be made, saying which.
#define VELNOTE_IN_LOCALE(variable, name)                                                                    \
    const ::velnote::testing::ScopedLocale variable(name);                                                   \
    if (!variable.made())                                                                                    \
    GTEST_SKIP() << "the locale " << (name) << " is not available here (scripts/install-deps makes it)"
