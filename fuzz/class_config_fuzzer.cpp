// libFuzzer driver: the reader of class configs, whose module and mesh names must never leave
// their folders.
#include "driver.h"
#include "oracles.h"

/// One input through the oracle; a finding aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vh::fuzz;
    return report(classConfig(text(data, size)));
}
