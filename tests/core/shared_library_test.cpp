// Libraries opened on first use: a missing library or function is a Polish error
// naming it, never a crash at start or a null call later.

#include "core/shared_library.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace meridora {
namespace {

std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

#if defined(_WIN32)
// The C runtime's DLL stands in for a library the program opens itself.
constexpr const char* LIBM = "msvcrt.dll";
constexpr const char* MISSING = "libmeridora-no-such-0.dll";
#else
constexpr const char* LIBM = "libm.so.6";
constexpr const char* MISSING = "libmeridora-no-such.so.0";
#endif

TEST(SharedLibrary, FunctionsAreFoundAndMissingPiecesAreNamedInPolish) {
    SharedLibrary libm(LIBM, "libm");
    auto cosine = libm.function<double (*)(double)>("cos");
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);

    std::string missing_function = failure([&] { libm.function<void (*)()>("meridora_no_such_function"); });
    EXPECT_NE(missing_function.find("Biblioteka libm nie ma funkcji meridora_no_such_function"), std::string::npos)
        << missing_function;

    // A library linked at build time is looked up among the loaded ones.
    SharedLibrary linked("", "libm");
    EXPECT_DOUBLE_EQ(linked.function<double (*)(double)>("cos")(0.0), 1.0);

    std::string missing_library = failure([] { SharedLibrary(MISSING, "PROJ"); });
    EXPECT_NE(missing_library.find("Nie można wczytać biblioteki PROJ (" + std::string(MISSING) + ")"), std::string::npos)
        << missing_library;
}

}  // namespace
}  // namespace meridora
