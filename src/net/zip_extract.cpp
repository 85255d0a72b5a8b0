/*
 * Unpacks a ZIP archive with libzip, turning each member name into a relative path before it is
 * joined to the target folder. The name is split at separators and its empty, dot and dot-dot
 * components are left out, so the joined path has no step upwards. Members are then copied in
 * chunks through OutFile, one at a time in index order. A failure throws midway and leaves the
 * members already written in place.
 */
#include "net/zip_extract.hpp"

#include "core/folders.hpp"
#include "net/out_file.hpp"

#include <zip.h>

#include <memory>

namespace meridora::net {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool starts_with_drive(const std::string& name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// Adjacent, leading or trailing separators give empty parts: /a//b/ yields "", a, "", b, "".
// join_components drops them.
std::vector<std::string> components(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (is_separator(c)) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

std::filesystem::path join_components(const std::vector<std::string>& parts) {
    std::filesystem::path rel;
    for (auto p : parts) {
        if (p.empty() || p == "." || p == "..") continue;
#ifdef _WIN32
        // A colon inside a component would make it a drive or a stream name.
        for (char& c : p)
            if (c == ':') c = '_';
#endif
        rel /= path_from_text(p);
    }
    return rel;
}

std::string zip_code_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied out first, because the text belongs to the error object that zip_error_fini releases.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

struct ArchiveCloser {
    // Discarding closes the archive without trying to write anything back.
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct MemberCloser {
    void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};

}  // namespace

std::filesystem::path safe_member_path(const std::string& member_name) {
    std::string name = member_name;
    // C:\..\a/b.txt loses C: here and its empty and .. parts in the next step, leaving a/b.txt.
    if (starts_with_drive(name)) name.erase(0, 2);
    return join_components(components(name));
}

std::optional<std::filesystem::path> plain_member_path(const std::filesystem::path& folder,
                                                       const std::string& member_name) {
    if (member_name.empty() || starts_with_drive(member_name) || is_separator(member_name.front()))
        return std::nullopt;
    // A .. is refused here and not dropped, so a/../b gives none while safe_member_path turns it
    // into a/b.
    for (const auto& part : components(member_name))
        if (part == "..") return std::nullopt;
    return folder / safe_member_path(member_name);
}

std::vector<std::string> extract_zip_safely(const std::filesystem::path& archive,
                                            const std::filesystem::path& folder) {
    int open_error = 0;
    std::unique_ptr<zip_t, ArchiveCloser> za(zip_open(path_text(archive).c_str(), ZIP_RDONLY, &open_error));
    if (!za) throw ZipError(zip_code_text(open_error));

    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    std::vector<std::string> names;
    std::vector<char> chunk(64 * 1024);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(za.get(), index, ZIP_FL_ENC_GUESS);
        if (!raw) throw ZipError(zip_strerror(za.get()));
        std::string name = raw;
        // Recorded before the skip below, so the result also lists members with nothing to
        // extract.
        names.push_back(name);

        const std::filesystem::path rel = safe_member_path(name);
        if (rel.empty()) continue;
        const std::filesystem::path dest = folder / rel;
        // A trailing separator marks a folder entry. name is not empty here, since rel would then
        // be empty too.
        if (is_separator(name.back())) {
            std::filesystem::create_directories(dest);
            continue;
        }
        std::filesystem::create_directories(dest.parent_path());

        std::unique_ptr<zip_file_t, MemberCloser> zf(zip_fopen_index(za.get(), index, 0));
        if (!zf) throw ZipError(zip_strerror(za.get()));
        OutFile out(dest);
        for (;;) {
            const zip_int64_t got = zip_fread(zf.get(), chunk.data(), chunk.size());
            if (got < 0) throw ZipError(zip_file_strerror(zf.get()));
            if (got == 0) break;
            out.write(chunk.data(), static_cast<std::size_t>(got));
        }
        // Closed explicitly, because the destructor would swallow an error in storing the last
        // bytes.
        out.close();
    }
    return names;
}

}  // namespace meridora::net
