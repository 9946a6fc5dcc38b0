// Writes the example picture (and, given a second path, its CSV) of a realistic run, so that
// the documentation's picture can be made again after a change to the plots.
#include <exception>
#include <iostream>

#include "plot/plot.h"
#include "plot/tests/example_trace.h"
#include "trace/csv.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: plot_example OUT.png [OUT.csv]\n";
        return 2;
    }
    try {
        const auto trace = vh::plot::test::exampleTrace();
        vh::plot::PlotOptions options;
        options.title = "Probe deployment and spin-up";
        vh::plot::plotPng(trace, options, argv[1]);
        if (argc == 3) vh::plot::writeCsv(trace, argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "plot_example: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
