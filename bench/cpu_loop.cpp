// A plain CPU loop as a process of its own, the machine's side of the whole-run parallel figure:
// `cpu_loop OPS` does OPS multiply-adds in eight independent chains, which keep a core's
// arithmetic units as busy as stepping does, touches no memory beyond its stack and exits.
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kChains = 8;
constexpr double kGrowth = 1.0000001, kDrift = 1e-9;

}  // namespace

int main(int argc, char** argv) {
    long ops = 0;
    const char* text = argc == 2 ? argv[1] : "";
    const char* end = text + std::strlen(text);
    const auto [stop, fault] = std::from_chars(text, end, ops);
    if (argc != 2 || fault != std::errc() || stop != end || ops <= 0) {
        std::fprintf(stderr, "usage: cpu_loop OPS (a positive count of multiply-adds)\n");
        return 2;
    }
    double x[kChains] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (long i = 0; i < ops / kChains; ++i)
        for (double& v : x) v = v * kGrowth + kDrift;
    double sum = 0.0;
    for (double v : x) sum += v;
    // Printed, so that the loop is not optimised away; nothing reads it.
    std::printf("%g\n", sum);
    return 0;
}
