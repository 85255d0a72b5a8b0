#include "gpkggen/gpkggen.hpp"
namespace meridora::gpkggen {
Summary generate_package(const std::string&, const Options&) { return {}; }
}
