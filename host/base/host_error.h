// The error every room of the host throws for what it refuses: a module that cannot be loaded,
// bad input, misuse. Kept apart from the host's class so that the readers of files and module
// binaries below it can throw it without depending on it.
#pragma once

#include <stdexcept>

namespace vh {

/// A failure of the host itself: a module that cannot be loaded, bad input, misuse.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vh
