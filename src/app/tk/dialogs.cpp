#include "app/tk/dialogs.hpp"

#include "app/tk/tk.hpp"

namespace meridora::tk {

namespace {

// Builds Tk's -filetypes value, a list of label and pattern pairs. Nesting real lists keeps a
// label with spaces in one piece.
Obj file_types(const std::vector<FileType>& types) {
    std::vector<Obj> items;
    for (const auto& t : types)
        items.push_back(Obj::list({t.label, t.pattern}));
    return Obj::list(items);
}

// Tk's file dialogs return an empty string on cancel, so empty becomes nullopt here.
std::optional<std::string> answer(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// The space goes in only once something has been written: "*.gpkg" and "*.*" give "*.gpkg *.*",
// and no types give an empty string.
std::string patterns(const std::vector<FileType>& types) {
    std::string out;
    for (const auto& t : types)
        out += (out.empty() ? "" : " ") + t.pattern;
    return out;
}

}  // namespace

void use_polish_dialog_texts(Interp& interp) {
    interp.call({"package", "require", "msgcat"});
    // The locale must be set before mcload below, which picks catalogue files by the current
    // locale.
    interp.call({"::msgcat::mclocale", "pl"});
    // Tk read its catalogue for the starting locale (often C or English) when it started;
    // its dialogs look their texts up in its own namespace, so the Polish one is read there.
    const std::string folder = interp.call({"file", "join", interp.call({"set", "::tk_library"}), "msgs"});
    // inscope adds the folder as one list element, so a path with spaces stays whole.
    interp.call({"namespace", "inscope", "::tk", "::msgcat::mcload", folder});
}

void TkDialogs::message(MessageKind kind, const std::string& title, const std::string& text) {
    const char* icon = kind == MessageKind::error     ? "error"
                       : kind == MessageKind::warning ? "warning"
                                                      : "info";
    // Returns only once the user has closed the box.
    interp_.call(
        {"tk_messageBox", "-parent", ".", "-icon", icon, "-type", "ok", "-title", title, "-message", text});
}

std::optional<std::string> TkDialogs::open_file(const std::string& title,
                                                const std::vector<FileType>& types) {
    return answer(
        interp_.call({"tk_getOpenFile", "-parent", ".", "-title", title, "-filetypes", file_types(types)}));
}

std::optional<std::string> TkDialogs::save_file(const std::string& title, const std::string& default_ext,
                                                const std::string& initial_dir,
                                                const std::string& initial_file,
                                                const std::vector<FileType>& types) {
    Args words{"tk_getSaveFile",
               "-parent",
               ".",
               "-title",
               title,
               "-defaultextension",
               default_ext,
               "-initialfile",
               initial_file,
               "-filetypes",
               file_types(types)};
    // With no folder given the option is left out, and Tk picks the starting folder itself.
    if (!initial_dir.empty()) {
        words.push_back("-initialdir");
        words.push_back(initial_dir);
    }
    return answer(interp_.call(words));
}

std::optional<std::string> TkDialogs::choose_folder(const std::string& title) {
    return answer(interp_.call({"tk_chooseDirectory", "-parent", ".", "-title", title, "-mustexist", 1}));
}

void RecordingDialogs::message(MessageKind kind, const std::string& title, const std::string& text) {
    const char* k = kind == MessageKind::error     ? "message:error"
                    : kind == MessageKind::warning ? "message:warning"
                                                   : "message:info";
    shown.push_back({k, title, text, "", "", ""});
}

std::optional<std::string> RecordingDialogs::open_file(const std::string& title,
                                                       const std::vector<FileType>& types) {
    shown.push_back({"open", title, patterns(types), "", "", ""});
    return next(open_answers);
}

std::optional<std::string> RecordingDialogs::save_file(const std::string& title, const std::string& default_ext,
                                                       const std::string& initial_dir,
                                                       const std::string& initial_file,
                                                       const std::vector<FileType>& types) {
    // The values follow the field order of Shown; reordering that struct would silently mix up
    // these strings.
    shown.push_back({"save", title, patterns(types), default_ext, initial_dir, initial_file});
    return next(save_answers);
}

std::optional<std::string> RecordingDialogs::choose_folder(const std::string& title) {
    shown.push_back({"folder", title, "", "", "", ""});
    return next(folder_answers);
}

// A queued nullopt is a cancel that uses up one turn: with nullopt then "a.gpkg", the first
// question is cancelled and the second gets "a.gpkg".
std::optional<std::string> RecordingDialogs::next(std::deque<std::optional<std::string>>& q) {
    if (q.empty()) return std::nullopt;
    auto a = q.front();
    q.pop_front();
    return a;
}

}  // namespace meridora::tk
