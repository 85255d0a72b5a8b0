// The loopback stand-in for the geoportal with a bandwidth limit, for the
// batch benchmark: serves FOLDER/<code>_transakcje_ceny.gpkg.zip over plain
// HTTP at most RATE bytes per second per connection, prints the URL template
// on one line and serves until it is ended by a signal.
//   batch_server FOLDER RATE

#include "net/test_server.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "użycie: batch_server FOLDER BAJTY_NA_SEKUNDĘ\n";
        return 2;
    }
    const fs::path folder = argv[1];
    const double rate = std::stod(argv[2]);
    meridora::nettest::TestServer server(nullptr, [&](const meridora::nettest::Request& req,
                                                      meridora::nettest::Connection& conn) {
        const std::string prefix = "/GPKG/";
        const fs::path file = folder / req.target.substr(req.target.rfind('/') + 1);
        std::ifstream in(file, std::ios::binary);
        if (req.target.rfind(prefix, 0) != 0 || !in) return conn.respond(404, "Not Found", "brak pliku");
        std::stringstream body;
        body << in.rdbuf();
        const std::string bytes = body.str();
        conn.start_response(200, "OK", bytes.size());
        constexpr std::size_t CHUNK = 64 * 1024;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < bytes.size(); at += CHUNK) {
            if (!conn.write(std::string_view(bytes).substr(at, CHUNK))) return;
            // Paced against the start, so the rate holds over the whole body.
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>((at + CHUNK) / rate)));
        }
    });
    std::cout << server.url("/GPKG/{powiat_code}_transakcje_ceny.gpkg.zip") << std::endl;
    for (;;) pause();  // until the benchmark ends it with a signal
}
