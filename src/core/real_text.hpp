#pragma once
// A text form of a real number (used for cached names): the shortest
// decimal digits that read back as the same double, always with a decimal
// point (250000.0), switching to exponent form for magnitudes from 1e16 up and
// below 1e-4 (1e+16, 1.5e-05).

#include <string>

namespace meridora {

std::string real_text(double value);

}  // namespace meridora
