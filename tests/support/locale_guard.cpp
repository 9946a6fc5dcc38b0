#include "locale_guard.h"

#include <stdexcept>

namespace vh::test {

LocaleGuard::LocaleGuard(std::initializer_list<const char*> names) : previous_(std::locale()) {
    for (const char* name : names) {
        try {
            // A named global locale also becomes the C library's (setlocale), for printf and strtod.
            std::locale::global(std::locale(name));
            installed_ = true;
            return;
        } catch (const std::runtime_error&) {
            // not installed: try the next name
        }
    }
}

}  // namespace vh::test
