// Runs a fixed number of status polls so that an instruction counter (callgrind) gives a
// repeatable cost per poll; prints the heap allocations per poll itself.
#include <cstdio>
#include <cstdlib>

#include "AllocationCounter.h"
#include "CYORL.h"
#include "ReplayingPort.h"

// Not inlined, so that callgrind can collect exactly this function.
__attribute__((noinline)) void runPolls(CYORL& controller, int polls) {
    for (int i = 0; i < polls; ++i) controller.getState();
}

int main(int argc, char** argv) {
    const int polls = argc > 1 ? static_cast<int>(std::strtol(argv[1], nullptr, 10)) : 1000;
    if (polls <= 0) return 2;
    ReplayingPort port("closed,safe,not_moving_c#");
    CYORL controller;
    controller.setSerialPort(&port);
    const std::size_t before = allocationCount();
    runPolls(controller, polls);
    const std::size_t after = allocationCount();
    std::printf("polls %d\nallocations per poll %.2f\n", polls,
                static_cast<double>(after - before) / polls);
    return controller.getRoofState() == RoofState::Closed ? 0 : 1;
}
