// The benchmark's delaying proxy as a process of its own, so that its threads share nothing
// with the passes it delays. Usage: bench_proxy <target port> <round trip µs> <mariadb|mysql80>
// <listen address> <listen port>. Writes the port it listens on as a line, then answers each
// line read from its standard input with its round trips so far; ends at the input's end.

#include "DelayProxy.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs("usage: bench_proxy <target port> <round trip us> <mariadb|mysql80> "
                   "<listen address> <listen port>\n",
                   stderr);
        return 2;
    }
    try {
        const auto greeting = std::strcmp(argv[3], "mysql80") == 0 ? MySqlGreeting::Server::MySql80
                                                                   : MySqlGreeting::Server::MariaDb;
        DelayProxy proxy(static_cast<unsigned>(std::atoi(argv[1])),
                         std::chrono::microseconds(std::atol(argv[2])), greeting, argv[4],
                         static_cast<unsigned>(std::atoi(argv[5])));
        std::cout << proxy.Port() << std::endl;
        for (std::string line; std::getline(std::cin, line);)
            std::cout << proxy.RoundTrips() << std::endl;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_proxy: %s\n", e.what());
        return 1;
    }
    return 0;
}
