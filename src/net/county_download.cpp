/*
 * Fetches one county's zipped package into a folder, unpacks it and returns the path of the first
 * .gpkg inside. The code is checked before anything touches the disk; then the folder is made, the
 * archive downloaded, its members extracted and the result looked up on disk. A failing step
 * throws, and download_failure_text turns the exception into what the user reads, relying on
 * is_foreign_failure to tell the lower layers' errors from this program's own texts.
 */
#include "net/county_download.hpp"

#include "core/folders.hpp"
#include "core/safe_write.hpp"
#include "net/curl_api.hpp"
#include "net/http.hpp"
#include "net/process.hpp"
#include "net/zip_extract.hpp"


#include <filesystem>
#include <memory>
#include <stdexcept>

namespace meridora::net {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "łódź" is 4 characters
// although it takes 7 bytes.
std::size_t utf8_length(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The code becomes part of a file name: a separator, a drive colon or a NUL
// would let it point the archive somewhere else.
bool usable_in_file_name(const std::string& code) {
    // The explicit length 4 brings the NUL into the set; without it the string would end before
    // that character.
    return code.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

std::string url_escape(const std::string& text) {
    const CurlApi& api = curl();
    // Memory from curl_easy_escape must go back through curl_free, hence the deleter.
    std::unique_ptr<char, decltype(api.free)> escaped(
        api.easy_escape(nullptr, text.c_str(), static_cast<int>(text.size())), api.free);
    if (!escaped) throw std::bad_alloc();
    return escaped.get();
}

bool ends_with_gpkg(const std::string& name) {
    static const std::string suffix = ".gpkg";
    if (name.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = name[name.size() - suffix.size() + i];
        // Folding ASCII capitals makes .GPKG match as well.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != suffix[i]) return false;
    }
    return true;
}

}  // namespace

std::string county_archive_name(const std::string& county_code) {
    return county_code + "_transakcje_ceny.gpkg.zip";
}

std::string download_and_extract_rcn(const std::string& county_code, const std::string& target_folder) {
    return download_and_extract_rcn(county_code, target_folder, CountySource{});
}

std::string download_and_extract_rcn(const std::string& county_code, const std::string& target_folder,
                                     const CountySource& source) {
    // Characters are counted, not bytes, and digits are not required.
    if (utf8_length(county_code) != 4 || !usable_in_file_name(county_code))
        throw std::runtime_error(TERYT_CODE_INVALID);

    if (target_folder.empty()) throw std::runtime_error("Nie wskazano folderu docelowego.");
    const std::filesystem::path folder = path_from_text(target_folder);
    std::error_code ec;
    // With the error_code form an existing folder is no error, and a failure gets this program's
    // own wording.
    std::filesystem::create_directories(folder, ec);
    if (ec) throw std::runtime_error(file_error_text("utworzyć folderu", folder, ec.value()));

    std::string url = source.url_template;
    const std::string placeholder = "{powiat_code}";
    // The code is escaped for the URL but goes unescaped into the archive name. A template without
    // the placeholder is used as it stands.
    if (auto at = url.find(placeholder); at != std::string::npos)
        url.replace(at, placeholder.size(), url_escape(county_code));
    const std::filesystem::path archive = folder / path_from_text(county_archive_name(county_code));

    _download_url_to_file(url, path_text(archive), COUNTY_DOWNLOAD_TIMEOUT_SECONDS, source.http);

    const std::vector<std::string> members = extract_zip_safely(archive, folder);
    // Points into `members`, which must outlive its use below.
    const std::string* first_gpkg = nullptr;
    for (const auto& name : members) {
        if (ends_with_gpkg(name)) {
            first_gpkg = &name;
            break;
        }
    }
    if (!first_gpkg) throw std::runtime_error(NO_GPKG_IN_ARCHIVE);

    // A name that had parts dropped was extracted elsewhere than it says.
    const auto package = plain_member_path(folder, *first_gpkg);
    // The error_code form makes an unreadable or absent path count as missing instead of throwing.
    if (!package || !std::filesystem::is_regular_file(*package, ec))
        throw std::runtime_error(GPKG_MISSING_AFTER_EXTRACT);
    return path_text(*package);
}

bool is_foreign_failure(const std::exception& e) {
    // The pointer form of dynamic_cast yields null on a mismatch, and subclasses of these types
    // match too.
    return dynamic_cast<const NetError*>(&e) || dynamic_cast<const ExternalDownloadError*>(&e) ||
           dynamic_cast<const ProcessTimeoutError*>(&e) || dynamic_cast<const ZipError*>(&e) ||
           dynamic_cast<const std::filesystem::filesystem_error*>(&e);
}

std::string download_failure_text(const std::exception& e, const std::string& county_code,
                                  const std::string& target_folder) {
    if (!is_foreign_failure(e)) return e.what();
    return "Pobieranie paczki powiatu " + county_code + " do folderu " + target_folder +
           " nie powiodło się: " + e.what();
}

}  // namespace meridora::net
