/*
 * Translates a "?"-separated filter text into a list of filters, and that list into the
 * "|"-separated wildcard string wxWidgets expects.
 */
#include "filepicker/FileFilter.h"

namespace {

// Blanks around globs and empty globs are dropped: " *.txt ; ;*.log" gives "*.txt" and "*.log".
std::vector<std::string> SplitGlobs(std::string_view pattern)
{
    std::vector<std::string> globs;
    while (!pattern.empty()) {
        size_t end = pattern.find(';');
        std::string_view glob = pattern.substr(0, end);
        while (!glob.empty() && glob.front() == ' ') glob.remove_prefix(1);
        while (!glob.empty() && glob.back() == ' ') glob.remove_suffix(1);
        if (!glob.empty()) globs.emplace_back(glob);
        pattern = end == std::string_view::npos ? std::string_view() : pattern.substr(end + 1);
    }
    return globs;
}

// The text with every "|" replaced.
std::string WithoutBar(const std::string& text, std::string_view replacement)
{
    std::string result;
    for (char c : text)
        if (c == '|')
            result += replacement;
        else
            result += c;
    return result;
}

constexpr std::string_view kShownBar = "\xE2\x88\xA3"; // U+2223, drawn as a vertical line

} // namespace

// Pieces alternate between description and patterns: "Text?*.txt;*.log?All?*.*" gives two filters,
// the first with two globs. A last description without patterns keeps an empty list.
std::vector<CFileFilter> ParseFileFilter(std::string_view filter)
{
    std::vector<CFileFilter> filters;
    bool wantPattern = false;
    while (!filter.empty()) {
        size_t end = filter.find('?');
        std::string_view piece = filter.substr(0, end);
        if (piece.empty()) break;
        if (wantPattern)
            filters.back().patterns = SplitGlobs(piece);
        else
            filters.push_back(CFileFilter{std::string(piece), {}});
        wantPattern = !wantPattern;
        if (end == std::string_view::npos) break;
        filter.remove_prefix(end + 1);
    }
    return filters;
}

// The example above becomes "Text|*.txt;*.log|All|*.*". A bar inside a text would shift the
// fields, so descriptions get a lookalike and patterns get "?", which still matches a bar in a
// file name.
std::string WildcardOf(const std::vector<CFileFilter>& filters)
{
    std::string wildcard;
    for (const CFileFilter& f : filters) {
        if (!wildcard.empty()) wildcard += '|';
        wildcard += WithoutBar(f.description, kShownBar);
        wildcard += '|';
        for (size_t i = 0; i < f.patterns.size(); ++i) {
            if (i) wildcard += ';';
            wildcard += WithoutBar(f.patterns[i], "?");
        }
    }
    return wildcard;
}
