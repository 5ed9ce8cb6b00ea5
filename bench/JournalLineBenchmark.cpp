// The journal's line, written and read: yorl-alpaca writes one per event it keeps for its page's
// call, on the server's thread, so a page asking for every kept event pays this many times.
#include <benchmark/benchmark.h>

#include "JournalLine.h"

namespace {

yorl::JournalEntry aMoveAsked() {
    yorl::JournalEntry entry;
    entry.utcMs = 1767225600123;
    entry.host = "yorl-alpaca";
    entry.event = "move-asked";
    entry.who = "ClientID 7 at 192.168.1.20";
    entry.detail = "ClientID 7 at 192.168.1.20 asked for the roof to open";
    entry.sent = {"get#", "open#"};
    entry.reply = "closed,safe,not_moving_c";
    return entry;
}

void BM_JournalLineWritten(benchmark::State& state) {
    const yorl::JournalEntry entry = aMoveAsked();
    while (state.KeepRunning()) benchmark::DoNotOptimize(yorl::journalLine(entry));
}
BENCHMARK(BM_JournalLineWritten);

void BM_JournalLineRead(benchmark::State& state) {
    const std::string line = yorl::journalLine(aMoveAsked());
    while (state.KeepRunning()) benchmark::DoNotOptimize(yorl::readJournalLine(line));
}
BENCHMARK(BM_JournalLineRead);

}  // namespace

BENCHMARK_MAIN();
