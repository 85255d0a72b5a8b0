#pragma once
// Message boxes and file dialogs behind one interface: Tk's own dialogs in the
// program, a recording fake in tests.

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace meridora::tk {

class Interp;

enum class MessageKind { info, warning, error };

struct FileType {
    std::string label;
    std::string pattern;  // "*.gpkg", "*.*"
};

class Dialogs {
public:
    // Virtual, so an implementation can be deleted through a pointer to this interface.
    virtual ~Dialogs() = default;
    virtual void message(MessageKind kind, const std::string& title, const std::string& text) = 0;
    // Nothing when the user cancels.
    virtual std::optional<std::string> open_file(const std::string& title,
                                                 const std::vector<FileType>& types) = 0;
    virtual std::optional<std::string> save_file(const std::string& title, const std::string& default_ext,
                                                 const std::string& initial_dir,
                                                 const std::string& initial_file,
                                                 const std::vector<FileType>& types) = 0;
    virtual std::optional<std::string> choose_folder(const std::string& title) = 0;

    // The shortcuts are not virtual: an implementation overrides message alone, and a call such as
    // info("A", "B") reaches it as message(MessageKind::info, "A", "B").
    void info(const std::string& title, const std::string& text) { message(MessageKind::info, title, text); }
    void warning(const std::string& title, const std::string& text) {
        message(MessageKind::warning, title, text);
    }
    void error(const std::string& title, const std::string& text) {
        message(MessageKind::error, title, text);
    }
};

// Tk's own dialogs ("Save", "Cancel", "File name:") speak Polish, whatever the
// locale the program was started in.
void use_polish_dialog_texts(Interp& interp);

// tk_messageBox, tk_getOpenFile, tk_getSaveFile, tk_chooseDirectory on the main window.
class TkDialogs : public Dialogs {
public:
    explicit TkDialogs(Interp& interp) : interp_(interp) { use_polish_dialog_texts(interp); }
    void message(MessageKind kind, const std::string& title, const std::string& text) override;
    std::optional<std::string> open_file(const std::string& title,
                                         const std::vector<FileType>& types) override;
    std::optional<std::string> save_file(const std::string& title, const std::string& default_ext,
                                         const std::string& initial_dir, const std::string& initial_file,
                                         const std::vector<FileType>& types) override;
    std::optional<std::string> choose_folder(const std::string& title) override;

private:
    // Held by reference and not owned, so the interpreter must outlive this object.
    Interp& interp_;
};

// Records every dialog and answers file questions from queues (empty queue: cancel).
class RecordingDialogs : public Dialogs {
public:
    struct Shown {
        std::string kind;  // "message:info", "message:warning", "message:error", "open", "save", "folder"
        std::string title;
        std::string text;  // message text; for file dialogs the filter patterns joined by " "
        std::string default_ext, initial_dir, initial_file;  // save dialogs only
    };
    std::vector<Shown> shown;
    // An entry may itself hold no value, which scripts a cancel between two answers: a path, an
    // empty optional and another path stand for accept, cancel, accept.
    std::deque<std::optional<std::string>> open_answers, save_answers, folder_answers;

    void message(MessageKind kind, const std::string& title, const std::string& text) override;
    std::optional<std::string> open_file(const std::string& title,
                                         const std::vector<FileType>& types) override;
    std::optional<std::string> save_file(const std::string& title, const std::string& default_ext,
                                         const std::string& initial_dir, const std::string& initial_file,
                                         const std::vector<FileType>& types) override;
    std::optional<std::string> choose_folder(const std::string& title) override;

private:
    static std::optional<std::string> next(std::deque<std::optional<std::string>>& q);
};

}  // namespace meridora::tk
