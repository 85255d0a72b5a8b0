#pragma once
// Turning stored values into cell texts: numbers, multi-line joins, dates,
// decimal texts with a comma, readable coded values, labelled addresses, the
// transaction description, parcel shares, de-duplication and the header.

#include "export/rows.hpp"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace meridora::txexport {

// Text form of a value: text as is, integers in decimal, reals in their
// shortest round-trip digits written out in full with a decimal point (never
// in exponent form); nothing gives empty text.
std::string value_text(const Value& v);

// Text form trimmed of white space; nothing, empty text and a numeric zero give empty text.
std::string trimmed_text(const Value& v);

// trimmed_text without a copy: a view into the value's own text, or into
// `scratch` for a number (valid while both live and `scratch` is untouched).
std::string_view trimmed_view(const Value& v, std::string& scratch);

// join_multiline of one column's values, without a string per value.
std::string join_column_distinct(const Rows& rows, Col col);

std::optional<double> safe_float(const Value& v);
std::vector<std::string> unique_nonempty(const std::vector<Value>& values);
std::string join_multiline(const std::vector<Value>& values);
std::string join_lines_preserve(const std::vector<Value>& values);
std::string format_date_text(const Value& v);
std::string format_decimal_text(const Value& v, int digits = 2);
std::string humanize_coded_value(const Value& v);
std::string format_source_address(const Value& v);
std::string build_transaction_description(const Rows& parcels, const Rows& buildings, const Rows& premises);
std::vector<std::string> resolve_udzial_per_dzialka(const Rows& parcels);
Rows dedupe_component_rows(std::span<const Row> rows, const std::vector<Col>& key_columns);
// The same into `out`; `keys` is room for the rows' keys. Both keep their room from call to
// call: a caller going through many transactions allocates nothing for most of them.
void dedupe_component_rows(std::span<const Row> rows, const std::vector<Col>& key_columns, Rows& out,
                           std::vector<std::string>& keys);

// Column to stored value; a column no row fills is absent.
using TransactionHeader = std::map<Col, Value>;

// The nine header columns in their order of precedence.
inline constexpr std::array<Col, 9> HEADER_COLUMNS = {
    Col::dok_data,          Col::tran_cena_brutto,  Col::tran_vat,
    Col::tran_rodzaj_trans, Col::tran_rodzaj_rynku, Col::tran_sprzedajacy,
    Col::tran_kupujacy,     Col::nier_prawo,        Col::nier_udzial};
// Each of `columns` with its first value neither missing nor empty; a reader
// that looks at a few header columns asks only for those.
// The header's value of `col` among `rows`: the first that is neither missing nor empty text.
Value header_value(std::span<const Row> rows, Col col);
TransactionHeader get_transaction_header(const Rows& rows, std::span<const Col> columns = HEADER_COLUMNS);

// The value of column `col` of every row, in order.
std::vector<Value> column_values(const Rows& rows, Col col);

// Rounds to `digits` decimals, ties to even, judged on the exact binary value.
double round_half_even(double value, int digits);

}  // namespace meridora::txexport
