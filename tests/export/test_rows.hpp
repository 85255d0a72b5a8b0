/*
 * Turns literal lists of columns and values into rows for tests, singly or as a Rows list, with
 * each row added to the maker's one arena.
 */
#pragma once
// Building component rows for tests.

#include "export/rows.hpp"

#include <initializer_list>
#include <utility>
#include <vector>

namespace meridora::txexport::test {

using Fields = std::initializer_list<std::pair<Col, Value>>;

class RowMaker {
public:
    Row row(Fields fields) { return arena_.add(fields); }
    Rows rows(std::initializer_list<Fields> list) {
        Rows out;
        for (const auto& f : list)
            out.push_back(arena_.add(f));
        return out;
    }

private:
    RowArena arena_;
};

}  // namespace meridora::txexport::test
