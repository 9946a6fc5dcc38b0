// libFuzzer driver: the sweep planner of batches.
#include "driver.h"
#include "sweep_oracle.h"

/// One input through the oracle; a finding aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vh::fuzz;
    return report(sweepText(text(data, size)));
}
