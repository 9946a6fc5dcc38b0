// libFuzzer driver: the mesh file reader and its writer.
#include "driver.h"
#include "oracles.h"

/// One input through the oracle; a finding aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vh::fuzz;
    return report(meshText(text(data, size)));
}
