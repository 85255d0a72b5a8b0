/*
 * Sorts the transactions of a package into three groups and makes the reduced copies of that
 * package. classify reads the source without changing it and feeds each row to Classifier, which
 * numbers transactions in the order they are met and picks a group from the newest version's rows.
 * For an output, make_work_copy or make_snapshot gives a private file, delete_rows removes the
 * rows not kept, and write_compacted writes the rest to a temporary beside the target and
 * publishes it. Functions that create a temporary remove it when they fail; a returned one belongs
 * to the caller.
 */
#include "core/classify_and_copy.hpp"

#include "core/folders.hpp"
#include "core/read_lock.hpp"
#include "core/safe_write.hpp"
#include "core/groups.hpp"
#include "core/memory.hpp"
#include "core/sqlite.hpp"
#include "core/stats.hpp"
#include "core/tx_values.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace meridora::split_engine {

namespace {

// Lets SQL ask the KeepRow callback about one transaction identifier. NULL arrives as nullopt, so
// the callback can tell a row without an identifier from one with an empty text.
void keep_row_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* keep = static_cast<const KeepRow*>(sqlite3_user_data(ctx));
    bool kept;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        kept = (*keep)(std::nullopt);
    } else {
        // The text is fetched before its length: fetching may convert the value to UTF-8, and the
        // byte count must be that of the converted text.
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        kept = (*keep)(std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
    }
    sqlite3_result_int(ctx, kept ? 1 : 0);
}

// Settings for a private work file: it is thrown away on any failure, so it
// needs neither a journal nor syncing.
//
// The deletions walk the spatial indexes in random order, so the page cache
// grows with the package (a quarter of it, 8 to 256 MB): small packages stay
// cheap to start, and a big city's indexes stay in memory instead of being
// read and spilled page by page.
void tune_work_connection(sql::Db& db, const fs::path& file) {
    db.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE;"
            "PRAGMA temp_store = MEMORY;");
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    // In KiB, which SQLite expects as a negative cache_size. A 400 MB file gives 102400, that is
    // 100 MB; a file whose size can't be read gets the 8 MB minimum.
    std::uintmax_t kib = ec ? 8192 : std::clamp<std::uintmax_t>(size / 4 / 1024, 8192, 262144);
    db.exec("PRAGMA cache_size = -" + std::to_string(kib));
}

}  // namespace

// SQLite keeps only the address of `keep`, so the object must outlive every statement on this
// connection that calls the function.
void register_keep_row(sql::Db& db, const KeepRow& keep) {
    if (sqlite3_create_function_v2(db.handle(), "meridora_keep_row", 1, SQLITE_UTF8, const_cast<KeepRow*>(&keep),
                                   keep_row_function, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw sql::Error(sqlite3_errmsg(db.handle()));
}

// COALESCE makes a missing use count as not built instead of giving NULL. The OR has no outer
// brackets, so a caller joining it with AND must add them.
std::string built_use_sql() {
    return "LOWER(COALESCE(dzi_sposob_uzyt, '')) LIKE '%zabudowan%' OR "
           "LOWER(COALESCE(dzi_sposob_uzyt, '')) LIKE '%zurbanizow%'";
}

namespace {

// Checks the bounds itself and leaves `out` alone on failure; version_key relies on both when a
// part of the text is missing.
bool two_digits(std::string_view s, std::size_t at, int& out) {
    if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
    out = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return true;
}

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // Counts years from March, so the leap day falls at the end. For 1970-01-01 the year becomes
    // 1969, era 4, year of era 369 and day of year 306; that is 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

// Turns a date, with optional time and offset, into milliseconds since 1970 so that versions
// compare as numbers. "2021-03-01T12:00:00+01:00" and "2021-03-01T11:00:00Z" get the same key; a
// text without an offset is counted as if it were UTC.
std::int64_t version_key(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    int c1 = 0, c2 = 0, month = 0, day = 0;
    if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !two_digits(s, 0, c1) || !two_digits(s, 2, c2) ||
        !two_digits(s, 5, month) || !two_digits(s, 8, day) || month < 1 || month > 12 || day < 1 || day > 31)
        return NO_VERSION;
    std::int64_t ms = days_from_civil(c1 * 100 + c2, month, day) * 86400000;
    std::size_t at = 10;
    int hh = 0, mm = 0, ss = 0;
    if (at < s.size() && (s[at] == 'T' || s[at] == ' ')) {
        if (!two_digits(s, at + 1, hh) || at + 3 >= s.size() || s[at + 3] != ':' || !two_digits(s, at + 4, mm))
            return NO_VERSION;
        at += 6;
        if (at < s.size() && s[at] == ':') {
            if (!two_digits(s, at + 1, ss)) return NO_VERSION;
            at += 3;
            if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
                ++at;
                int scale = 100;
                // Digits past the third add nothing, because `scale` has reached 0: ".1234" adds
                // 123 ms.
                for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, scale /= 10)
                    ms += (s[at] - '0') * scale;
            }
        }
        ms += (hh * 3600 + mm * 60 + ss) * std::int64_t{1000};
    }
    if (at < s.size() && s[at] == 'Z') {
        ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        const int sign = s[at] == '+' ? 1 : -1;
        int oh = 0, om = 0;
        if (!two_digits(s, at + 1, oh)) return NO_VERSION;
        at += 3;
        if (at < s.size() && s[at] == ':') ++at;
        // Minutes are optional, with or without the colon: "+01", "+0100" and "+01:00" mean the
        // same, as `om` stays 0 when no digits follow.
        if (two_digits(s, at, om)) at += 2;
        ms -= sign * (oh * 60 + om) * std::int64_t{60000};
    }
    // Leftover characters make the whole text unreadable rather than giving a key from its first
    // part.
    return at == s.size() ? ms : NO_VERSION;
}

std::uint32_t Classifier::add(std::size_t table, std::string_view txid, bool built_use, std::int64_t version) {
    // Rows of one transaction usually follow each other: no lookup for those.
    if (!have_last_ || txid != last_txid_) meet(cp_.index.insert(txid, TxidIndex::hash(txid), borrow_), version);
    count(table, built_use, version);
    return last_tx_;
}

// For callers that already hold the transaction's number. The index must contain it, and a new
// number must be the next one: after three transactions 3 is accepted as new, and 4 throws.
void Classifier::add_numbered(std::size_t table, std::uint32_t tx, bool built_use, std::int64_t version) {
    if (tx > cp_.txids.size() || tx >= cp_.index.size())
        throw std::logic_error("transactions numbered out of the order they were met");
    meet(tx, version);
    count(table, built_use, version);
}

// A first meeting appends to all the per-transaction lists together, so one number indexes each of
// them. The newest version starts as this row's own, so count finds the first row neither older
// nor newer.
void Classifier::meet(std::uint32_t n, std::int64_t version) {
    if (n == cp_.txids.size()) {
        cp_.txids.push_back(cp_.index.key(n));
        cp_.counts.push_back({0, 0, 0});
        newest_has_.push_back(0);
        newest_.push_back(version);
        cp_.notes.emplace_back();
    }
    last_txid_ = cp_.txids[n];
    last_tx_ = n;
    have_last_ = true;
}

// Row counts include every version, while the bits that decide the group follow the newest alone.
// If a version 100 row in table 2 sets bit 4 and a version 200 row with built use in table 0
// follows, the bits restart and become 1 + 8 = 9.
void Classifier::count(std::size_t table, bool built_use, std::int64_t version) {
    cp_.counts[last_tx_][table] += 1;
    if (version != NO_VERSION) versions_ = true;
    std::int64_t& newest = newest_[last_tx_];
    last_older_ = version < newest;
    last_newer_ = version > newest;
    if (version != newest) {
        // Noted in both directions: an older row and a newer row alike prove that the transaction
        // has more than one version.
        cp_.notes[last_tx_].add(TxNote::older_version);
        if (last_older_) return;  // an older version: it classifies nothing
        newest = version;
        newest_has_[last_tx_] = 0;
    }
    newest_has_[last_tx_] |= static_cast<std::uint8_t>(1u << table | (table == 0 && built_use ? 8u : 0u));
}

void Classifier::reserve(std::size_t n) {
    cp_.txids.reserve(n);
    cp_.counts.reserve(n);
    cp_.notes.reserve(n);
    newest_has_.reserve(n);
    newest_.reserve(n);
}

// Call once, after the last row: it gives up the lists that meet and count work on.
void Classifier::finish() {
    cp_.group.resize(cp_.txids.size());
    cp_.group_rows = {};
    for (size_t i = 0; i < cp_.txids.size(); ++i) {
        const auto& c = cp_.counts[i];
        const std::uint8_t has = newest_has_[i];
        // Table 2 outranks the rest and gives group 2; otherwise table 1 (bit 2) or built use in
        // table 0 (bit 8) gives group 1. Bits 9 therefore mean group 1, and a lone bit 1 means
        // group 0.
        std::uint8_t g = (has & 4u) ? 2 : (has & 10u) ? 1 : 0;
        cp_.group[i] = g;
        cp_.group_rows[g] += c[0] + c[1] + c[2];
    }
    // Its own lists are needed no more: given up, not copied.
    if (versions_) cp_.newest_version.swap(newest_);
    let_go(newest_);
    let_go(newest_has_);
}

namespace {

// A name of the row number that no column of `table` hides; empty if all are taken.
std::string unshadowed_rowid(sql::Db& db, std::string_view table) {
    try {
        auto kind = db.prepare("SELECT wr FROM pragma_table_list(?)");
        kind.bind(1, table);
        if (!kind.step() || kind.column_int64(0) != 0) return {};  // WITHOUT ROWID: no row numbers
    } catch (const sql::Error&) {
        // If SQLite can't answer the query, the table is treated as having no usable row number,
        // and classify carries on without one.
        return {};
    }
    std::vector<std::string> columns;
    auto st = db.prepare("SELECT lower(name) FROM pragma_table_info(?)");
    st.bind(1, table);
    while (st.step()) columns.push_back(st.column_text(0));
    // A real column named like one of these hides the row number under that name, so the other
    // spellings are tried.
    for (const char* name : {"_rowid_", "rowid", "oid"})
        if (std::find(columns.begin(), columns.end(), name) == columns.end()) return name;
    return {};
}

// `column` must be passed in lower case, since only the table's names are folded.
bool has_column(sql::Db& db, std::string_view table, std::string_view column) {
    auto st = db.prepare("SELECT 1 FROM pragma_table_info(?) WHERE lower(name) = ?");
    st.bind(1, table);
    st.bind(2, column);
    return st.step();
}

// A row without a readable date neither dates nor prices its transaction.
void add_date_and_price(sql::Stmt& st, std::uint32_t tx, const DateLimits& limits, DatesAndPrices& dates,
                        std::vector<bool>& priced) {
    // Numbers grow as transactions are met, so the lists are extended together to reach `tx`.
    if (tx >= priced.size()) {
        priced.resize(tx + 1, false);
        dates.first_date.resize(tx + 1);
        dates.top_price.resize(tx + 1, 0.0);
        dates.date_notes.resize(tx + 1, 0);
    }
    if (st.is_null(3)) return;
    DeedDate deed = transaction_date(st.column_text_view(3), limits);
    // The note is kept even when no date comes out, before the early return below.
    dates.date_notes[tx] |= date_note(deed);
    std::optional<std::string>& date = deed.date;
    if (!date) return;
    double price;
    try {
        price = row_price(sqlite3_column_value(st.handle(), 4));
    } catch (const std::runtime_error& e) {
        throw sql::Error(e.what());
    }
    std::string& first = dates.first_date[tx];
    if (first.empty() || *date < first) first = std::move(*date);
    // `priced` tells "no price yet" from a price of 0.0: a first price of -5 is taken although it
    // is below the initial 0.0.
    if (!priced[tx] || price > dates.top_price[tx]) dates.top_price[tx] = price;
    priced[tx] = true;
}

}  // namespace

// One pass per table present; without `dates` the dates and prices are not read at all.
ClassifiedPackage classify(const std::string& source_path, DatesAndPrices* dates, const PackageReadLock* moment) {
    std::vector<bool> priced;
    const DateLimits limits;
    ClassifiedPackage cp;
    Classifier classifier(cp);
    sql::Db db(source_path, sql::Db::Mode::ReadOnly);
    // Tested on the opened connection, not on the path, because the path may have come to name
    // another file since `moment` was taken.
    if (moment && !moment->holds_file_of(db)) throw PackageReplaced(path_from_text(source_path));
    for (size_t t = 0; t < TRANSACTION_TABLES.size(); ++t) {
        auto table = TRANSACTION_TABLES[t];
        cp.present[t] = sql::table_exists(db, table);
        if (!cp.present[t]) continue;
        const std::string rowid = unshadowed_rowid(db, table);
        // Columns are read by position: 0 identifier, 1 built use, 2 row number, 3 date, 4 price,
        // 5 version. Whatever is absent among 1 to 4 is replaced by a constant, so the later
        // positions don't shift.
        std::string q = "SELECT " + txid_sql(table);
        q += t == 0 ? ", " + built_use_sql() : ", 0";
        q += ", " + (rowid.empty() ? std::string("0") : rowid);
        q += dates ? ", dok_data, tran_cena_brutto" : ", 0, 0";
        const bool versioned = has_column(db, table, VERSION_COLUMN);
        if (versioned) q += ", " + std::string(VERSION_COLUMN);
        q += " FROM " + sql::quote_ident(table);
        auto st = db.prepare(q);
        std::vector<std::pair<std::int64_t, std::uint32_t>> rows;
        std::int64_t lo = 0, hi = -1;
        // Rows of one transaction usually repeat one version text: read again only when it changes.
        std::string last_version;
        std::int64_t version = NO_VERSION;
        while (st.step()) {
            // A row without identifier and gid belongs to no transaction.
            if (st.is_null(0)) continue;
            if (versioned) {
                if (st.is_null(5)) {
                    version = NO_VERSION;
                    last_version.clear();
                } else if (const std::string_view v = st.column_text_view(5); v != last_version) {
                    last_version.assign(v);
                    version = version_key(v);
                }
            }
            // Must come before last_older and last_newer are asked, as they describe the row just
            // added.
            const std::uint32_t tx =
                classifier.add(t, st.column_text_view(0), t == 0 && st.column_int64(1) != 0, version);
            const std::int64_t r = st.column_int64(2);
            if (rows.empty() || r < lo) lo = r;
            if (rows.empty() || r > hi) hi = r;
            rows.emplace_back(r, tx);
            if (dates && !classifier.last_older()) {
                // Only the newest version dates and prices its transaction.
                if (classifier.last_newer() && tx < priced.size()) {
                    // A newer version wipes what the older rows gave, so an earlier date or a
                    // higher price from them can't survive.
                    dates->first_date[tx].clear();
                    dates->top_price[tx] = 0.0;
                    dates->date_notes[tx] = 0;
                    priced[tx] = false;
                }
                add_date_and_price(st, tx, limits, *dates, priced);
            }
        }
        // Dense enough row numbers (as a package's usually are) index a plain array.
        const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
        // With 1000 rows the numbers may span up to 4 * 1000 + 4096 = 8096; a sparser table gets
        // no array, and its `rowid_name` isn't set here.
        if (!rowid.empty() && !rows.empty() && hi >= lo && span <= 4 * rows.size() + 4096) {
            cp.rowid_name[t] = rowid;
            cp.row_tx_first[t] = lo;
            // Gaps, and rows skipped for want of an identifier, keep NO_TX. Row number r sits at r
            // - lo.
            cp.row_tx[t].assign(span, ClassifiedPackage::NO_TX);
            for (const auto& [r, tx] : rows) cp.row_tx[t][static_cast<std::size_t>(r - lo)] = tx;
        }
    }
    classifier.finish();
    if (dates) {
        dates->first_date.resize(cp.txids.size());
        dates->top_price.resize(cp.txids.size(), 0.0);
        dates->date_notes.resize(cp.txids.size(), 0);
    }
    return cp;
}

// Copies the main file alone, so changes still waiting in a write-ahead log beside it are not
// included; make_snapshot reads through SQLite and does include them.
fs::path make_work_copy(const fs::path& source, const fs::path& like, const PackageReadLock* moment) {
    fs::path work = temporary_beside(like);
    try {
        std::error_code ec;
        fs::copy_file(source, work, ec);
        if (ec) throw std::runtime_error(file_error_text("utworzyć pliku roboczego obok", like, ec.value()));
        // copy_file reads one file whole, whichever the path named when it opened it.
        if (moment && !moment->holds_copy(work)) throw PackageReplaced(source);
        // The copy takes the source's mode; a read-only package still needs a
        // work file its owner can write.
        fs::permissions(work, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
        if (ec) throw std::runtime_error(file_error_text("utworzyć pliku roboczego obok", like, ec.value()));
    } catch (...) {
        remove_quietly(work);
        throw;
    }
    return work;
}

bool has_write_ahead_log(const fs::path& source) {
    std::error_code ec;
    fs::path wal = source;
    wal += "-wal";
    // A missing log makes file_size return a huge number and set `ec`, so both tests are needed;
    // an empty log counts as none.
    return fs::file_size(wal, ec) > 0 && !ec;
}

fs::path make_snapshot(sql::Db& from, const fs::path& like) {
    fs::path snap = temporary_beside(like);
    try {
        sql::Db to(path_text(snap), sql::Db::Mode::Create);
        to.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
        sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
        if (!backup) throw sql::Error(sqlite3_errmsg(to.handle()));
        // All pages in one step: one read transaction (the one `from` holds,
        // if any), so one moment of the source.
        int rc = sqlite3_backup_step(backup, -1);
        // Finished before the result is judged, so the backup handle is released on failure too.
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE) throw sql::Error(sqlite3_errstr(rc), rc);
        // The copied header says "write-ahead log" too; the private copy and
        // the outputs made from it are plain files.
        to.exec("PRAGMA journal_mode = DELETE");
    } catch (...) {
        remove_quietly(snap);
        throw;
    }
    return snap;
}

// Works without a journal, so a failure can't be rolled back and the caller must then discard
// `work`.
void delete_rows(const fs::path& work, const KeepRow& keep) {
    sql::Db db(path_text(work), sql::Db::Mode::ReadWrite);
    tune_work_connection(db, work);
    register_keep_row(db, keep);
    db.exec("BEGIN");
    for (auto table : TRANSACTION_TABLES) {
        if (!sql::table_exists(db, table)) continue;
        // One set-based statement per table; the package's delete triggers
        // (spatial index, feature counts) run for every removed row.
        db.exec("DELETE FROM " + sql::quote_ident(table) + " WHERE NOT meridora_keep_row(" + txid_sql(table) + ")");
    }
    db.exec("COMMIT");
}

void write_compacted(const fs::path& work, const fs::path& target, const fs::path& perms_from) {
    fs::path part = temporary_beside(target);
    try {
        {
            // The inner scope closes the statement and the connection before the finished file is
            // published.
            sql::Db db(path_text(work), sql::Db::Mode::ReadWrite);
            tune_work_connection(db, work);
            auto st = db.prepare("VACUUM INTO ?");
            st.bind(1, path_text(part));
            st.run();
        }
        publish_output(part, target, perms_from);
    } catch (...) {
        remove_quietly(part);
        throw;
    }
}

// Permissions are set under the temporary name, so the target appears with them in place. A failed
// change is ignored and the output is still published.
void publish_output(const fs::path& part, const fs::path& target, const fs::path& perms_from) {
    std::error_code ec;
    fs::permissions(part, fs::status(perms_from).permissions(), ec);
    commit_temporary(part, target);
}

void remove_quietly(const fs::path& p) {
    remove_temporary(p);
    // SQLite's companions of a work file, should a connection have left any.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        fs::path side = p;
        side += suffix;
        std::error_code ec;
        // A companion that doesn't exist is no error, and the `ec` form doesn't throw over the
        // exception a caller is handling.
        fs::remove(side, ec);
    }
}

}  // namespace meridora::split_engine
