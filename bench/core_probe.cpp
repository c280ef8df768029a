// SPDX-License-Identifier: MIT
// Measures how long a cache line takes to go from one CPU to another and back:
//
//   ostrel-core-probe CPU_A CPU_B
//
// prints {"round_trip_ns": N}, the median of several rounds of two threads, one on each CPU,
// handing one atomic back and forth. A client with a worker thread pays this for every line the
// worker writes and the application thread reads. On a virtual machine it depends on where the
// host runs the two virtual CPUs at the time, so the benchmark takes it before and after each run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace {

constexpr int Rounds = 5;
constexpr int TripsPerRound = 20000;

bool pinTo(int cpu)
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
#else
    (void)cpu;
    return false;
#endif
}

// The line lives alone, so that nothing else on it moves with it.
struct alignas(64) Line
{
    std::atomic<int> turn{0};
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ostrel-core-probe CPU_A CPU_B\n");
        return 2;
    }
    const int first = std::atoi(argv[1]);
    const int second = std::atoi(argv[2]);
    const auto cannotRun = [&] {
        std::fprintf(stderr, "ostrel-core-probe: cannot run on CPUs %d and %d\n", first, second);
        return 1;
    };
    // Two spinning threads on one CPU would wait a time slice for every trip.
    if (first == second || !pinTo(first)) {
        return cannotRun();
    }
    Line line;
    std::atomic<int> partnerState{0}; // 1 pinned, 2 not
    std::thread partner([&] {
        if (!pinTo(second)) {
            partnerState = 2;
            return;
        }
        partnerState = 1;
        for (int trip = 0; trip < Rounds * TripsPerRound; ++trip) {
            while (line.turn.load(std::memory_order_acquire) != 1) {
            }
            line.turn.store(0, std::memory_order_release);
        }
    });
    while (partnerState == 0) {
    }
    if (partnerState == 2) {
        partner.join();
        return cannotRun();
    }
    std::vector<double> rounds;
    for (int round = 0; round < Rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int trip = 0; trip < TripsPerRound; ++trip) {
            line.turn.store(1, std::memory_order_release);
            while (line.turn.load(std::memory_order_acquire) != 0) {
            }
        }
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        rounds.push_back(took.count() / TripsPerRound);
    }
    partner.join();
    std::sort(rounds.begin(), rounds.end());
    std::printf("{\"round_trip_ns\": %.0f}\n", rounds[Rounds / 2]);
    return 0;
}
