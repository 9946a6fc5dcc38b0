#include "sandbox.h"

#include <random>
#include <string>
#include <system_error>

namespace vh::test {

Sandbox::Sandbox() : previous_(std::filesystem::current_path()) {
    // A random name, since Windows lacks mkdtemp; a name taken by another test gets another.
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    do {
        dir_ = base / ("tessaron-test-" + std::to_string(rd()));
    } while (!std::filesystem::create_directory(dir_));
    std::filesystem::current_path(dir_);
}

Sandbox::~Sandbox() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace vh::test
