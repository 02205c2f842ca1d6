// The file-open dialog as BrowseFile sees it: the library shows a GTK
// dialog on its GUI thread, tests script the answers.
#pragma once

#include <optional>
#include <string>
#include <vector>

// One entry of the dialog's file-type list: its text and its globs (none
// for a description that came without pattern).
struct CFileFilter {
    std::string description;
    std::vector<std::string> patterns;
    bool operator==(const CFileFilter&) const = default;
};

struct COpenFileRequest {
    std::string fileName;             // initial file name, UTF-8
    std::vector<CFileFilter> filters; // empty: every file
};

struct IFileDialogProvider {
    virtual ~IFileDialogProvider() = default;
    // Shows the dialog and waits for the user: the chosen path (UTF-8; empty
    // when the chosen file's name is not UTF-8), or nothing on Cancel and
    // when no dialog can be shown. Any thread.
    virtual std::optional<std::string> ShowOpenFileDialog(const COpenFileRequest& request) = 0;
};
