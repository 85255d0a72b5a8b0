#include "core/split.hpp"

#include "core/classify_and_copy.hpp"
#include "core/first_error.hpp"
#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/fresh_output.hpp"
#include "core/groups.hpp"
#include "core/read_lock.hpp"
#include "core/safe_write.hpp"
#include "core/stop_point.hpp"
#include "core/sqlite.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <numeric>
#include <regex>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace meridora {

namespace {

constexpr std::array<std::string_view, 3> OUTPUT_SUFFIXES = {
    "_transakcje_ceny_niezabudowane.gpkg", "_transakcje_ceny_zabudowane_bez_lokali.gpkg",
    "_transakcje_ceny_lokalowe.gpkg"};

// Only `text` is lowered, so `suffix` must already be in lower case.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && ascii_lower(text.substr(text.size() - suffix.size())) == suffix;
}

// Bit g stands for group g: {1, 2} gives binary 110, that is 6.
std::uint8_t group_mask(std::initializer_list<size_t> groups) {
    std::uint8_t m = 0;
    for (size_t g : groups) m |= static_cast<std::uint8_t>(1u << g);
    return m;
}

// The returned function refers to `cp`, which must outlive it. Rows without an id, or with one the
// index does not know, are not kept. With mask 6, a row of group 0 gives 6 >> 0 & 1 = 0 and goes;
// one of group 2 gives 6 >> 2 & 1 = 1 and stays.
split_engine::KeepRow keep_groups(const split_engine::ClassifiedPackage& cp, std::uint8_t mask) {
    return [&cp, mask](std::optional<std::string_view> txid) {
        if (!txid) return false;
        auto n = cp.index.find(*txid);
        return n && (mask >> cp.group[*n] & 1u);
    };
}

Classification to_classification(const split_engine::ClassifiedPackage& cp) {
    Classification c;
    for (auto key : GROUP_KEYS) c.groups[std::string(key)];
    std::vector<std::uint32_t> order(cp.txids.size());
    std::iota(order.begin(), order.end(), 0u);
    // std::string compares bytes as unsigned values: the code-point order of UTF-8.
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return cp.txids[a] < cp.txids[b]; });
    c.audit_rows.reserve(order.size());
    for (auto i : order) {
        const auto& counts = cp.counts[i];
        std::string key(GROUP_KEYS[cp.group[i]]);
        std::string txid(cp.txids[i]);
        c.groups[key].insert(c.groups[key].end(), txid);
        c.audit_rows.push_back(AuditRow{std::move(txid), counts[0] > 0 ? "tak" : "nie", counts[1] > 0 ? "tak" : "nie",
                                        counts[2] > 0 ? "tak" : "nie", counts[0], counts[1], counts[2], key,
                                        std::string(group_label(key)), cp.notes[i]});
        c.older_versions += cp.notes[i].has(TxNote::older_version);
    }
    return c;
}

SplitResult make_result(const std::array<fs::path, 3>& targets, Classification& classes,
                        std::array<StatsRecord, 3>& stats) {
    SplitResult result;
    for (size_t g = 0; g < 3; ++g) {
        std::string key(GROUP_KEYS[g]);
        result.outputs.push_back(
            SplitOutput{key, path_text(targets[g]), std::move(classes.groups[key]), std::move(stats[g])});
    }
    result.audit_rows = std::move(classes.audit_rows);
    result.older_versions = classes.older_versions;
    return result;
}

// Runs `work(read_from, check)` on the package as `moment` holds it. At first
// on the file itself, `check` being the moment every opening of it is checked
// against; a package renamed over the path meanwhile is not read then, and the
// work is done again on a private snapshot taken through the moment's own
// connection (where a log makes the file alone not what SQLite shows, on that
// snapshot at once). The work leaves nothing behind when it throws.
template <class Work>
void on_moment(PackageReadLock& moment, const fs::path& source, const fs::path& like, Work&& work) {
    if (!moment.write_ahead_log() && !split_engine::has_write_ahead_log(source)) {
        try {
            work(source, &moment);
            return;
        } catch (const PackageReplaced&) {
        }
    }
    const fs::path snapshot = split_engine::make_snapshot(moment.db(), like);
    struct RemoveSnapshot {
        const fs::path& p;
        ~RemoveSnapshot() { split_engine::remove_quietly(p); }
    } remove_snapshot{snapshot};
    work(snapshot, nullptr);
}

}  // namespace

void ensure_valid_input(const std::string& path) {
    if (path.empty()) throw std::runtime_error("Nie wskazano pliku wejściowego.");
    std::error_code ec;
    // Tested before the regular-file check, which a folder would fail too and then be reported as
    // missing.
    if (fs::is_directory(path_from_text(path), ec))
        throw std::runtime_error("Wskazana ścieżka jest folderem, a nie plikiem: " + path);
    if (!fs::is_regular_file(path_from_text(path), ec)) throw std::runtime_error("Plik nie istnieje: " + path);
    if (!ends_with_ci(path, ".gpkg")) throw std::runtime_error("Wskaż plik w formacie .gpkg.");
}

bool table_exists(sql::Db& db, const std::string& table_name) {
    return sql::table_exists(db, table_name);
}

Classification build_transaction_groups(const std::string& source_path) {
    return to_classification(split_engine::classify(source_path));
}

void apply_filter_to_copy(const std::string& source_path, const std::string& target_path, const TxidSet& keep_txids) {
    fs::path source = path_from_text(source_path), target = path_from_text(target_path);
    refuse_output_over_input(source, target);
    check_target_writable(target);
    remove_stale_temporaries(target.parent_path());
    const split_engine::KeepRow keep = [&](std::optional<std::string_view> txid) {
        return txid && keep_txids.find(std::string(*txid)) != keep_txids.end();
    };
    PackageReadLock moment(source);
    on_moment(moment, source, target, [&](const fs::path& read_from, const PackageReadLock* check) {
        // Read through SQLite, a fresh output holds what SQLite shows.
        if (auto plan = split_engine::plan_fresh_outputs(read_from, check)) {
            split_engine::write_fresh_output(*plan, read_from, target, keep, source, check);
            return;
        }
        const fs::path work = split_engine::make_work_copy(read_from, target, check);
        try {
            split_engine::delete_rows(work, keep);
            split_engine::write_compacted(work, target, source);
        } catch (...) {
            split_engine::remove_quietly(work);
            throw;
        }
        split_engine::remove_quietly(work);
    });
}

// Tries three sources in turn: the unit table, the wording of the file name, and the bare name.
// The last one cannot fail to apply, so some prefix is returned even without a unit table.
std::string derive_county_prefix(const std::string& source_path) {
    std::string base = path_text(path_from_text(source_path).stem());

    // 1. A four-digit county code standing alone in the name, listed in the unit table.
    if (const auto runs = four_digit_runs(base); !runs.empty()) {
        // Only the first run of four digits is looked up; if the table does not list it, later
        // runs are not tried.
        const std::string code(runs.front());
        try {
            UnitTable table = load_local_teryt_database();
            if (const auto* county = find_county(table, code)) {
                std::string name(strip_powiat(trim(json_text(*county, "name").value_or(""))));
                return "Powiat " + utf8_upper(name) + " " + code;
            }
        } catch (...) {
            // Without a readable unit table the name itself decides.
        }
    }

    // 2. A name that already starts "Powiat <name> <code>".
    static const std::regex powiat_re(R"(^powiat\s+.+?\s+[0-9]{4})", std::regex::icase | std::regex::ECMAScript);
    std::smatch m;
    if (std::regex_search(base, m, powiat_re)) {
        // The match ends at the fourth digit, so "powiat abc 1234 kopia" leaves "powiat abc 1234".
        std::string part(trim(m.str(0)));
        // A shorter result means the leading word was taken off; it is then put back in the fixed
        // spelling "Powiat", with only the rest in capitals.
        if (std::string_view rest = strip_powiat(part); rest.size() != part.size()) return "Powiat " + utf8_upper(rest);
        return utf8_upper(part);
    }

    // 3. The whole name.
    return utf8_upper(base);
}

std::array<std::string, 3> split_output_paths(const std::string& source_path) {
    fs::path dir = path_from_text(source_path).parent_path();
    // A bare file name has no parent; the outputs then go to the current folder.
    if (dir.empty()) dir = ".";
    const std::string prefix = derive_county_prefix(source_path);
    std::array<std::string, 3> paths;
    for (size_t g = 0; g < 3; ++g)
        paths[g] = path_text(dir / path_from_text(prefix + std::string(OUTPUT_SUFFIXES[g])));
    return paths;
}

namespace {
SplitResult split_gpkg_locked(const std::string& source_path, const ProgressFn& progress);
template <class Report>
SplitResult split_from(const std::filesystem::path& read_from, const PackageReadLock* check,
                       const std::filesystem::path& source, const std::array<std::filesystem::path, 3>& targets,
                       const ProgressFn& progress, Report& report);
}  // namespace

// Wraps the real work so that database and file-system errors reach the user as readable messages.
// The std::runtime_error texts thrown by the checks are already worded for the user.
SplitResult split_gpkg(const std::string& source_path, const ProgressFn& progress) {
    const fs::path source = path_from_text(source_path);
    try {
        return split_gpkg_locked(source_path, progress);
    } catch (const sql::Error& e) {
        throw std::runtime_error(package_error_text(path_from_text(source_path), e));
    } catch (const fs::filesystem_error& e) {
        // Names the path the error carries, or the source when it carries none.
        throw std::runtime_error(
            file_error_text("podzielić pliku", e.path1().empty() ? source : e.path1(), e.code().value()));
    }
}

namespace {

SplitResult split_gpkg_locked(const std::string& source_path, const ProgressFn& progress) {
    // Two threads write the groups; the receiver gets one report at a time.
    std::mutex progress_mutex;
    std::int64_t files_done = 0;
    auto report = [&](const std::string& stage, bool file_finished) {
        if (!progress) return;
        std::lock_guard lock(progress_mutex);
        if (file_finished) ++files_done;
        progress(stage, files_done, 3);
    };
    ensure_valid_input(source_path);
    const fs::path source = path_from_text(source_path);
    fs::path dir = source.parent_path();
    if (dir.empty()) dir = ".";
    const auto paths = split_output_paths(source_path);
    std::array<fs::path, 3> targets;
    for (size_t g = 0; g < 3; ++g) {
        targets[g] = path_from_text(paths[g]);
        refuse_output_over_input(source, targets[g]);
    }
    // All three targets are checked before the long work, so a folder in the
    // way of the last one does not leave the first two replaced.
    for (const auto& t : targets) check_target_writable(t);
    remove_stale_temporaries(dir);

    // Every read below, and every byte copy, sees the moment this lock holds.
    PackageReadLock moment(source);
    stop_point(STOP_SPLIT_MOMENT);
    SplitResult result;
    on_moment(moment, source, targets[0], [&](const fs::path& read_from, const PackageReadLock* check) {
        files_done = 0;
        result = split_from(read_from, check, source, targets, progress, report);
    });
    return result;
}

template <class Report>
SplitResult split_from(const fs::path& read_from, const PackageReadLock* check, const fs::path& source,
                       const std::array<fs::path, 3>& targets, const ProgressFn& progress, Report& report) {
    // Written fresh where the package allows it; then the statistics come
    // from the classification's read, the same read that dates and prices.
    const auto plan = split_engine::plan_fresh_outputs(read_from, check);
    split_engine::DatesAndPrices dates;
    if (progress) progress("Odczyt i klasyfikacja transakcji", 0, 0);
    const split_engine::ClassifiedPackage cp =
        split_engine::classify(path_text(read_from), plan ? &dates : nullptr, check);
    report("Zapis plików grup", false);
    Classification classes = to_classification(cp);
    std::array<StatsRecord, 3> stats;

    // The deletions are the cost, so the group with the most rows is split
    // off first: one work copy drops only the two smaller groups' rows, a
    // second drops the big group's rows once and then serves both smaller
    // groups. Two threads share the work; each output is compacted into a
    // temporary file and renamed into place.
    size_t big = static_cast<size_t>(std::max_element(cp.group_rows.begin(), cp.group_rows.end()) -
                                     cp.group_rows.begin());
    size_t s1 = big == 0 ? 1 : 0, s2 = big == 2 ? 1 : 2;

    FirstError errors;
    if (plan) {
        // The outputs are built fresh (no rows to delete, nothing to compact).
        for (size_t g = 0; g < 3; ++g) report("Zapis pliku: " + std::string(group_label(GROUP_KEYS[g])), false);
        stats = split_engine::write_fresh_group_outputs(
            *plan, read_from, targets, cp, std::move(dates), source,
            [&](size_t g) { report("Zapisano plik: " + std::string(group_label(GROUP_KEYS[g])), true); }, check);
        return make_result(targets, classes, stats);
    }

    std::mutex work_mutex;
    std::vector<fs::path> work_files;
    // Only copies of the package itself are checked; the others copy a work file.
    auto new_work = [&](const fs::path& from, const fs::path& like) {
        fs::path w = split_engine::make_work_copy(from, like, from == read_from ? check : nullptr);
        std::lock_guard lock(work_mutex);
        work_files.push_back(w);
        return w;
    };
    auto finish = [&](const fs::path& work, size_t g) {
        const std::string label(group_label(GROUP_KEYS[g]));
        report("Zapis pliku: " + label, false);
        split_engine::delete_rows(work, keep_groups(cp, group_mask({g})));
        stop_point(STOP_SPLIT_WRITING);
        split_engine::write_compacted(work, targets[g], source);
        stop_point(STOP_SPLIT_PUBLISHED);
        split_engine::remove_quietly(work);
        stop_point(STOP_SPLIT_STATISTICS);
        stats[g] = collect_stats(path_text(targets[g]));
        report("Zapisano plik: " + label, true);
    };

    std::promise<fs::path> second_small;
    auto second_small_ready = second_small.get_future();
    std::thread helper([&] {
        bool handed_over = false;
        errors.run([&] {
            fs::path rest = new_work(read_from, targets[s1]);
            split_engine::delete_rows(rest, keep_groups(cp, group_mask({s1, s2})));
            fs::path rest_copy = new_work(rest, targets[s2]);
            second_small.set_value(rest_copy);
            handed_over = true;
            finish(rest, s1);
        });
        if (!handed_over) second_small.set_value({});
    });
    errors.run([&] { finish(new_work(read_from, targets[big]), big); });
    fs::path rest_copy = second_small_ready.get();
    if (!rest_copy.empty()) errors.run([&] { finish(rest_copy, s2); });
    helper.join();

    for (const auto& w : work_files) split_engine::remove_quietly(w);
    errors.rethrow();
    return make_result(targets, classes, stats);
}

}  // namespace

}  // namespace meridora
