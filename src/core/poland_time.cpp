#include "core/poland_time.hpp"

#include "core/folders.hpp"

#ifdef MERIDORA_ABSL_CCTZ
// The same library as abseil ships it (the Windows build), in abseil's namespace.
#include <absl/time/internal/cctz/include/cctz/time_zone.h>
#include <absl/time/internal/cctz/include/cctz/zone_info_source.h>
namespace cctz = absl::time_internal::cctz;
// abseil's hook sits in cctz_extension beside its cctz namespace.
#define MERIDORA_CCTZ_EXTENSION_BEGIN \
    namespace absl {                  \
    ABSL_NAMESPACE_BEGIN namespace time_internal::cctz_extension {
#define MERIDORA_CCTZ_EXTENSION_END \
    }                               \
    ABSL_NAMESPACE_END              \
    }
#else
#include <cctz/time_zone.h>
#include <cctz/zone_info_source.h>
#define MERIDORA_CCTZ_EXTENSION_BEGIN namespace cctz_extension {
#define MERIDORA_CCTZ_EXTENSION_END }
#endif

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace meridora {

struct PolandTime::Rules {
    cctz::time_zone tz;
};

namespace {

// Names that cctz hands to the factory below: a zone file by its UTF-8 path.
// cctz's own loader opens narrow paths and puts a zoneinfo folder in front of
// any that does not start with '/', which fails for a Windows path or one
// with Polish letters there; this one opens the file the way the program
// opens every other.
constexpr std::string_view FILE_PREFIX = "meridora-file:";

class BytesSource : public cctz::ZoneInfoSource {
public:
    explicit BytesSource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t Read(void* ptr, std::size_t size) override {
        size = std::min(size, bytes_.size() - pos_);
        std::memcpy(ptr, bytes_.data() + pos_, size);
        pos_ += size;
        return size;
    }
    int Skip(std::size_t offset) override {
        pos_ = std::min(bytes_.size(), pos_ + offset);
        return 0;
    }

private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

std::unique_ptr<cctz::ZoneInfoSource> zone_file_source(const std::string& name) {
    if (!std::string_view(name).starts_with(FILE_PREFIX)) return nullptr;
    std::ifstream in(path_from_text(name.substr(FILE_PREFIX.size())), std::ios::binary);
    if (!in) return nullptr;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return nullptr;
    return std::make_unique<BytesSource>(std::move(bytes));
}

constexpr std::int64_t DAY = 86400;
constexpr int FIRST_YEAR = 1989, END_YEAR = 2101;

}  // namespace

}  // namespace meridora

MERIDORA_CCTZ_EXTENSION_BEGIN
namespace {

std::unique_ptr<cctz::ZoneInfoSource> meridora_zone_sources(
    const std::string& name,
    const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string&)>& fallback) {
    if (std::string_view(name).starts_with(meridora::FILE_PREFIX)) return meridora::zone_file_source(name);
    return fallback(name);
}

}  // namespace

ZoneInfoSourceFactory zone_info_source_factory = meridora_zone_sources;

MERIDORA_CCTZ_EXTENSION_END

namespace meridora {

std::int64_t days_from_civil(int year, int month, int day) {
    // Counting years from March puts the leap day last.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0)), month, day};
}

std::shared_ptr<const PolandTime> PolandTime::from_zone_file(const std::filesystem::path& zone_file) {
    Rules rules;
    if (!cctz::load_time_zone(std::string(FILE_PREFIX) + path_text(zone_file), &rules.tz))
        throw std::runtime_error("Nie można odczytać strefy czasowej Europe/Warsaw z pliku: " +
                                 path_text(zone_file));
    return from_zone(rules, path_text(zone_file));
}

std::shared_ptr<const PolandTime> PolandTime::from_zone(const Rules& rules, const std::string& shown_source) {
    const cctz::time_zone& tz = rules.tz;
    using seconds = cctz::time_point<cctz::seconds>;
    const auto at = [](std::int64_t s) { return seconds(cctz::seconds(s)); };
    const std::int64_t start = days_from_civil(FIRST_YEAR, 1, 1) * DAY,
                       end = days_from_civil(END_YEAR, 1, 1) * DAY;

    auto zone = std::make_shared<PolandTime>();
    zone->first_offset_ = tz.lookup(at(start)).offset;
    seconds tp = at(start);
    cctz::time_zone::civil_transition change;
    while (tz.next_transition(tp, &change)) {
        tp = tz.lookup(change.to).trans;
        const std::int64_t when = tp.time_since_epoch().count();
        if (when >= end) break;
        zone->changes_.push_back({when, tz.lookup(tp).offset});
    }
    // A file that loads but has no summer time in these years is not Poland's zone.
    if (zone->changes_.size() < 100)
        throw std::runtime_error("Plik strefy czasowej nie opisuje czasu w Polsce: " + shown_source);
    return zone;
}

const PolandTime& PolandTime::shipped() {
    static const std::shared_ptr<const PolandTime> zone = [] {
        const std::filesystem::path file = resource_path(POLAND_ZONE_RESOURCE);
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) return from_zone_file(file);
        // A build run from elsewhere than its resources (a test binary, a
        // distribution's package) may still have the system's zone data.
        Rules rules;
        if (!cctz::load_time_zone("Europe/Warsaw", &rules.tz))
            throw std::runtime_error("Nie można odczytać strefy czasowej Europe/Warsaw z pliku: " +
                                     path_text(file));
        return from_zone(rules, "Europe/Warsaw");
    }();
    return *zone;
}

std::int64_t PolandTime::offset_at(std::int64_t utc_seconds) const {
    auto it = std::upper_bound(changes_.begin(), changes_.end(), utc_seconds,
                               [](std::int64_t s, const Change& c) { return s < c.at; });
    return it == changes_.begin() ? first_offset_ : std::prev(it)->offset;
}

}  // namespace meridora
