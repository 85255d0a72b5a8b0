#include "core/shared_library.hpp"

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <vector>
#else
#include <dlfcn.h>
#endif

namespace meridora {

namespace {
std::string last_error() {
#if defined(_WIN32)
    return "kod błędu " + std::to_string(GetLastError());
#else
    const char* e = dlerror();
    return e ? e : "nieznany błąd";
#endif
}
}  // namespace

SharedLibrary::SharedLibrary(const std::string& file, const std::string& what) : what_(what) {
    if (file.empty()) {
        // Linked at build time: the functions are among those the process has loaded.
        linked_ = true;
        return;
    }
#if defined(_WIN32)
    handle_ = reinterpret_cast<void*>(LoadLibraryA(file.c_str()));
#else
    // RTLD_NOW resolves the library's functions at once, so an unresolved one fails here rather
    // than at its first call; RTLD_LOCAL keeps its symbols out of other libraries' lookups.
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (!handle_)
        throw std::runtime_error("Nie można wczytać biblioteki " + what + " (" + file + "): " + last_error() +
                                 ". Zainstaluj ją ponownie.");
}

void* SharedLibrary::address(const char* name) const {
    void* p = nullptr;
#if defined(_WIN32)
    if (!linked_) p = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
    // A linked library, or a function of one the opened library depends on (pango's
    // through pangocairo's, as dlsym finds them): among the modules loaded.
    if (!p) {
        std::vector<HMODULE> modules(1024);
        DWORD needed = 0;
        if (EnumProcessModules(GetCurrentProcess(), modules.data(), DWORD(modules.size() * sizeof(HMODULE)),
                               &needed)) {
            modules.resize(std::min<std::size_t>(modules.size(), needed / sizeof(HMODULE)));
            for (HMODULE m : modules)
                if ((p = reinterpret_cast<void*>(GetProcAddress(m, name)))) break;
        }
    }
#else
    dlerror();
    p = dlsym(linked_ ? RTLD_DEFAULT : handle_, name);
#endif
    if (!p)
        throw std::runtime_error("Biblioteka " + what_ + " nie ma funkcji " + name +
                                 " (zbyt stara wersja?): " + last_error() + ".");
    return p;
}

}  // namespace meridora
