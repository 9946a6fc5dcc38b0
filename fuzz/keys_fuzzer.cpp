// libFuzzer driver: flights of random keys, steps and reloads.
#include "driver.h"
#include "oracles.h"

/// One input through the oracle; a finding aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vh::fuzz;
    return report(keysAndSteps(probeModule(), text(data, size)));
}
