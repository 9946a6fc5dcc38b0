// An environment variable set, or cleared, for one scope of a test, and given back at its end.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vh::test {

/// Sets or, with null, clears an environment variable for one scope. On Windows an empty value
/// clears it, as the system's own putenv does.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedVariable() { set(old_ ? old_->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

    /// Sets it to `value` from here on, or clears it with null.
    void set(const char* value) {
#if defined(_WIN32)
        _putenv_s(name_, value ? value : "");
#else
        if (value)
            setenv(name_, value, 1);
        else
            unsetenv(name_);
#endif
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace vh::test
