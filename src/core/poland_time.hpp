#pragma once
// Poland's civil time (Europe/Warsaw, with summer time) for deed dates stored
// as instants. The zone's data ships with the program (zoneinfo/Europe/Warsaw
// in the resource folder) so every platform, Windows included, reads the same
// rules; cctz reads it once into a table of UTC-offset changes, and each
// instant then costs a binary search.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace meridora {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(int year, int month, int day);
struct CivilDate {
    int year = 0, month = 0, day = 0;
};
CivilDate civil_from_days(std::int64_t days);

// The zone's offsets from UTC between 1989 and 2101, the years a deed of the
// register can fall in, with a margin either side.
class PolandTime {
public:
    // Reads a TZif file ("zoneinfo/Europe/Warsaw"); throws with a Polish
    // message when it cannot be read or is no zone.
    static std::shared_ptr<const PolandTime> from_zone_file(const std::filesystem::path& zone_file);

    // The resource folder's zone (or, where the folder has none, the
    // system's), read on first use and kept for the run.
    static const PolandTime& shipped();

    // Seconds to add to a UTC instant for Poland's civil time at that instant.
    std::int64_t offset_at(std::int64_t utc_seconds) const;

private:
    struct Rules;  // the loaded zone, kept out of this header
    static std::shared_ptr<const PolandTime> from_zone(const Rules& rules, const std::string& shown_source);
    struct Change {
        std::int64_t at;      // UTC seconds of the change
        std::int64_t offset;  // from then on
    };
    std::int64_t first_offset_ = 0;  // before the first change
    std::vector<Change> changes_;
};

// The relative path of the zone file inside the resource folder.
inline constexpr const char* POLAND_ZONE_RESOURCE = "zoneinfo/Europe/Warsaw";

}  // namespace meridora
