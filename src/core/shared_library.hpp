#pragma once
// A library opened when a feature first needs it rather than when the program starts:
// PROJ and libcurl with what they pull in cost the window's start more than its own
// screens do, and most sessions never transform a coordinate or download a county.

#include <stdexcept>
#include <string>

namespace meridora {

class SharedLibrary {
public:
    // `file` is the library's runtime name (its soname); `what` names it in errors.
    // Throws std::runtime_error with a Polish message when it can't be opened.
    // An empty `file` stands for a library linked at build time.
    SharedLibrary(const std::string& file, const std::string& what);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    // The library stays loaded: its objects may outlive any owner of this handle.
    ~SharedLibrary() = default;

    // The function `name`, typed as `F` (usually decltype(&the_declared_function)).
    template <class F>
    F function(const char* name) const {
        return reinterpret_cast<F>(address(name));
    }

private:
    void* address(const char* name) const;
    void* handle_ = nullptr;
    bool linked_ = false;
    std::string what_;
};

}  // namespace meridora
