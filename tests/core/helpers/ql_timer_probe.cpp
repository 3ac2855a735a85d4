// Test helper: a repeating timer across steps of the wall clock. Meant to run
// under libfaketime with its offset read from FAKETIME_TIMESTAMP_FILE (the
// monotonic clock left real); the probe steps the wall clock back an hour,
// then forward two hours, through that file.
//   ql_timer_probe INTERVAL SECONDS_PER_PHASE
// Prints "wall <seconds the wall clock moved>", "count <expiries>",
// "maxgap <longest seconds between expiries, or to the end>".
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "QLCore/QLTimer.h"

using namespace Quellora;

namespace {

double monotonicNow() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

void sleepFor(double seconds) {
    const double end = monotonicNow() + seconds;
    while (monotonicNow() < end) {
        timespec t = {0, 10 * 1000 * 1000};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);
    }
}

const int MAX_EXPIRIES = 100000;
double expiries[MAX_EXPIRIES];
std::atomic<int> expiryCount{0};

void onExpire(QLTimer&) {
    const int n = expiryCount.load();
    if (n < MAX_EXPIRIES) expiries[n] = monotonicNow();
    expiryCount.store(n + 1);
}

void setOffset(const char* file, const char* offset) {
    if (!file) return;
    std::ofstream(file) << offset << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INTERVAL SECONDS_PER_PHASE\n", argv[0]);
        return 2;
    }
    const double interval = std::atof(argv[1]);
    const double phase = std::atof(argv[2]);
    const char* file = std::getenv("FAKETIME_TIMESTAMP_FILE");

    QLTimer timer(interval, true);
    timer.delegate().addObserver(&onExpire);
    const time_t wallStart = time(nullptr);
    const double start = monotonicNow();
    if (!timer.start()) return 3;
    sleepFor(phase);
    setOffset(file, "-1h");
    const time_t wallBack = time(nullptr);
    sleepFor(phase);
    setOffset(file, "+1h");
    sleepFor(phase);
    timer.cancel();
    const double end = monotonicNow();

    const int n = expiryCount.load() < MAX_EXPIRIES ? expiryCount.load() : MAX_EXPIRIES;
    double previous = start, maxGap = 0;
    for (int i = 0; i < n; ++i) {
        if (expiries[i] - previous > maxGap) maxGap = expiries[i] - previous;
        previous = expiries[i];
    }
    if (end - previous > maxGap) maxGap = end - previous;
    std::printf("wall %ld\ncount %d\nmaxgap %.3f\n", static_cast<long>(wallBack - wallStart), expiryCount.load(),
                maxGap);
    return 0;
}
