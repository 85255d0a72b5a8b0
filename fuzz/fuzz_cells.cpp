// Cell-text rules over arbitrary stored values.
#include "export/cells.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>

using namespace meridora::txexport;

// Runs one input through the cell-text functions as plain text, as a Blob and, when it is long
// enough, as a raw double, then as the share and address of a parcel row. The results are dropped,
// so an input fails by crashing or by letting an exception out.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const Value values[] = {Value{text}, Value{Blob{text}}};
    for (const auto& v : values) {
        (void)value_text(v);
        (void)trimmed_text(v);
        (void)safe_float(v);
        (void)format_date_text(v);
        (void)format_decimal_text(v);
        (void)humanize_coded_value(v);
        (void)format_source_address(v);
    }
    if (size >= sizeof(double)) {
        double d;
        // Copied byte by byte because the input need not be aligned for a double; any bit pattern
        // gets through, NaN and infinities included.
        std::memcpy(&d, data, sizeof d);
        (void)value_text(Value{d});
        (void)format_decimal_text(Value{d}, static_cast<int>(data[0] % 6));
    }
    RowArena arena;
    Rows parcels{arena.add({{Col::nier_udzial, Value{text}}, {Col::dzi_adres, Value{text}}})};
    (void)resolve_udzial_per_dzialka(parcels);
    (void)build_transaction_description(parcels, {}, {});
    return 0;
}
