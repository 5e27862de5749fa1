// Builds a demo world on the fixed ports (staging 3307, catalogue 3306) under a folder, writes
// its configuration, prints "ready" and keeps the servers up until stdin closes or a signal.

#include "TestWorld.h"
#include "engine/PriceText.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t stop = 0;
void onSignal(int) {
    stop = 1;
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: importador-world <folder> <config-file> [products-per-source]\n";
        return 2;
    }
    const std::string folder = argv[1];
    const std::string config = argv[2];
    const int perSource = argc > 3 ? std::atoi(argv[3]) : 300;
    // No SA_RESTART: a signal must break the blocking read below.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
    try {
        const TestWorld::Ports ports{3307, 3306, 0};
        TestWorld world(folder, ports);
        const auto sources = SampleSources(perSource);
        world.MakeSources(sources);
        // A few products are in the catalogue already.
        std::vector<SourceProduct> known(sources[0].begin(), sources[0].begin() + perSource / 10);
        for (SourceProduct& p : known)
            p.compra = PriceText::Normalise(p.compra);
        world.Catalogue(known);
        world.WriteConfig(config);
        std::cout << "ready" << std::endl;
        char c;
        while (!stop && ::read(0, &c, 1) > 0) {
        }
    } catch (const std::exception& e) {
        std::cerr << "importador-world: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
