// Whole files read and written by tests, byte for byte.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vh::test {

/// The whole content of a file, byte for byte; empty when it does not exist.
std::string fileBytes(const std::filesystem::path& file);
/// Lines of a text file; empty when it does not exist.
std::vector<std::string> readLines(const std::filesystem::path& file);
/// Replaces the content of a file with `bytes`.
void writeFile(const std::filesystem::path& file, const std::string& bytes);

}  // namespace vh::test
