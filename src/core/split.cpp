#include "core/split.hpp"
#include <stdexcept>
namespace meridora {
int run_cli(const std::string&, std::ostream&) { throw std::runtime_error("TODO"); }
}
