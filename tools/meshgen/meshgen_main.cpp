// tessaron_meshgen: writes the QELT_Tessaron probe's mesh file.
#include <cstdio>
#include <string>
#include <string_view>

#include "mesh/mesh.h"
#include "tessaron_probe.h"

namespace {

/// Text printed for --help.
constexpr std::string_view kUsage =
    "usage: tessaron_meshgen --output FILE\n"
    "\n"
    "Writes the QELT_Tessaron probe's mesh, stowed (every animation at state 0),\n"
    "in the VHMESH text format (host/mesh/FORMAT.md) to FILE. The file is replaced\n"
    "only once the new content is complete.\n"
    "\n"
    "Groups: 0 bus, 1 MAG boom, 2 main engine, 3 high-gain antenna, 4 and 5\n"
    "minus-x array panels 4 and 3, 6 and 7 plus-x array panels 3 and 4, 8 forward\n"
    "thrusters, 9 MAG hinge bracket, 10 low-gain antenna, 11 and 12 minus-x array\n"
    "panels 1 and 2, 13 and 14 plus-x array panels 1 and 2.\n"
    "\n"
    "options:\n"
    "  --output FILE   where to write the mesh\n"
    "  --help          show this text\n";

/// Exit status for a bad command line.
constexpr int kUsageError = 2;

}  // namespace

/// Parses the command line and writes the mesh.
int main(int argc, char** argv) {
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Help ends the program as soon as it is reached, even after a valid --output, and nothing
        // is written. An unexpected argument before it wins instead.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage.data(), stdout);
            return 0;
        }
        // The next argument is taken as the file name whatever it looks like, and a repeated
        // --output replaces the earlier one. As the last argument, --output has no value and falls
        // through to the error below.
        if (arg == "--output" && i + 1 < argc) {
            output = argv[++i];
            continue;
        }
        std::fprintf(stderr, "tessaron_meshgen: unexpected argument '%s'\n\n%s", argv[i], kUsage.data());
        return kUsageError;
    }
    // Catches both a missing option and an empty file name.
    if (output.empty()) {
        std::fprintf(stderr, "tessaron_meshgen: --output FILE is required\n\n%s", kUsage.data());
        return kUsageError;
    }
    // A returned error means failure, an empty result success. It exits with 1, so a caller can
    // tell a failed write from a bad command line, which gives 2.
    if (const auto error = vh::mesh::writeMesh(output, tessaron::buildMesh())) {
        std::fprintf(stderr, "tessaron_meshgen: %s\n", error->describe().c_str());
        return 1;
    }
    return 0;
}
