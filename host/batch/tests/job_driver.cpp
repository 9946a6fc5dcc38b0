// A job of a batch as its manifest line runs it, with a run program of the test's own in place
// of `vesselhost run`: `batch_job_driver DIR PROGRAM WORD...` flies the runs that the words name.
#include <iostream>

#include "batch/batch.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: batch_job_driver DIR PROGRAM N|N-M...\n";
        return 2;
    }
    try {
        return vh::batch::runJob(argv[1], {argv + 3, argv + argc}, argv[2]);
    } catch (const vh::batch::BatchError& e) {
        std::cerr << "batch_job_driver: " << e.what() << "\n";
        return 2;
    }
}
