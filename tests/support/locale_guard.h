// A process locale for one test, given back however the test ends.
#pragma once

#include <initializer_list>
#include <locale>

namespace vh::test {

/// Makes the first installed of the named locales the global C and C++ locale for the guard's
/// lifetime; at its end the locale before it comes back, also when an assertion ends the test
/// early or skips it.
class LocaleGuard {
public:
    explicit LocaleGuard(std::initializer_list<const char*> names);
    ~LocaleGuard() { std::locale::global(previous_); }
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;

    /// False when none of the locales is installed: the process locale is unchanged.
    bool installed() const { return installed_; }

private:
    std::locale previous_;    //!< restored at the end
    bool installed_ = false;  //!< whether one of the names was switched to
};

/// A locale that writes numbers with a decimal comma (German); Windows and glibc name it differently.
inline LocaleGuard decimalCommaLocale() { return LocaleGuard{"de_DE.UTF-8", "German_Germany.1252"}; }

}  // namespace vh::test
