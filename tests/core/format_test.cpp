#include "core/format.hpp"
#include <gtest/gtest.h>
