// Writes a realistic RCN county package for tests, examples and benchmarks.

#include "gpkggen/gpkggen.hpp"

#include <CLI/CLI.hpp>

#include <iostream>

// Turns the command line into an Options value, has generate_package write the package to the
// required output path, and prints the counts it returns. Values not given on the command line
// keep what Options starts with. The flags name exceptions, such as a table to leave out or areas
// in square metres, so they are gathered in local booleans and inverted into Options after
// parsing.
int main(int argc, char** argv) {
    CLI::App app{"Generator realistycznych paczek powiatowych RCN (GeoPackage)."};
    app.allow_windows_style_options(false);  // "/tmp/x.gpkg" is a path on every system
    meridora::gpkggen::Options o;
    std::string out;
    bool square_metres = false;
    app.add_option("output", out, "Plik wynikowy .gpkg")->required();
    app.add_option("--transactions", o.transactions, "Liczba transakcji");
    app.add_option("--seed", o.seed, "Ziarno losowania");
    app.add_option("--county", o.county_code, "Kod TERYT powiatu");
    app.add_option("--vertices", o.parcel_vertices, "Wierzchołki obrysu działki");
    app.add_flag("--square-metres", square_metres, "Powierzchnie gruntu w m2 zamiast w ha");
    std::string dates = "plain";
    app.add_option("--dates", dates,
                   "Zapis dat: plain, register (jak w rejestrze: czas UTC, literówki w latach), "
                   "register-twin (te same daty zapisane czysto)")
        ->check(CLI::IsMember({"plain", "register", "register-twin"}));
    app.add_flag("--live-register", o.live_register,
                 "Zapis jak w rejestrze: starsze wersje transakcji, jednostki pomieszane, liczby jako tekst");
    bool no_d = false, no_b = false, no_l = false;
    app.add_flag("--no-dzialki", no_d);
    app.add_flag("--no-budynki", no_b);
    app.add_flag("--no-lokale", no_l);
    // On a parse error, and on --help, this macro returns from main, so the code below sees only
    // valid arguments and no package is written.
    CLI11_PARSE(app, argc, argv);
    o.hectares = !square_metres;
    using Dates = meridora::gpkggen::Options::Dates;
    // The IsMember check has already limited the text to three words, so the last branch can only
    // mean "plain".
    o.dates = dates == "register"        ? Dates::register_utc
              : dates == "register-twin" ? Dates::register_twin
                                         : Dates::plain;
    o.with_dzialki = !no_d;
    o.with_budynki = !no_b;
    o.with_lokale = !no_l;
    auto s = meridora::gpkggen::generate_package(out, o);
    std::cout << out << ": " << s.transactions << " transakcji, wiersze: dzialki " << s.dzialki_rows << ", budynki "
              << s.budynki_rows << ", lokale " << s.lokale_rows << "\n";
}
