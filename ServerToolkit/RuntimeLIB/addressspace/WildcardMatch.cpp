#include "ServerToolkit/RuntimeLIB/addressspace/WildcardMatch.h"

namespace {

enum class Element { Matched, Failed, Malformed };

WCHAR Fold(WCHAR c, BOOL caseSensitive)
{
    return (!caseSensitive && c >= u'a' && c <= u'z') ? WCHAR(c - u'a' + u'A') : c;
}

// Matches the set that follows a "[" (p just past it) against ch (folded,
// not the end of the string) and moves p past the set's "]".
Element MatchSet(LPCWSTR& p, WCHAR ch, BOOL caseSensitive)
{
    const bool negated = *p == u'!';
    if (negated) ++p;
    WCHAR previous = 0;
    for (;;) {
        WCHAR e = Fold(*p, caseSensitive);
        if (e == 0) return Element::Malformed;
        ++p;
        if (e == u']') {
            if (negated) return Element::Matched;
            return Element::Failed;
        }
        if (e == u'-') {
            // The high bound is read again as the next element.
            const WCHAR high = Fold(*p, caseSensitive);
            if (high == 0) return Element::Malformed;
            if (high == u']') return Element::Failed;
            if (previous <= ch && ch <= high) {
                if (negated) return Element::Failed;
                break;
            }
            e = high;
        }
        if (ch == e) {
            if (negated) return Element::Failed;
            break;
        }
        previous = e;
    }
    // A match skips the rest of the set up to and including its "]".
    while (*p != u']') {
        if (*p == 0) return Element::Malformed;
        ++p;
    }
    ++p;
    return Element::Matched;
}

// Matches the one-character element at p against *s and moves p past it.
Element MatchElement(LPCWSTR& p, LPCWSTR s, BOOL caseSensitive)
{
    const WCHAR c = Fold(*p++, caseSensitive);
    switch (c) {
    case u'?': return *s != 0 ? Element::Matched : Element::Failed;
    case u'#': return (*s >= u'0' && *s <= u'9') ? Element::Matched : Element::Failed;
    case u'[':
        if (*s == 0) return Element::Failed;
        return MatchSet(p, Fold(*s, caseSensitive), caseSensitive);
    default: return (*s != 0 && Fold(*s, caseSensitive) == c) ? Element::Matched : Element::Failed;
    }
}

} // namespace

BOOL WildcardMatch(LPCWSTR string, LPCWSTR pattern, BOOL caseSensitive)
{
    LPCWSTR s = string ? string : u"";
    LPCWSTR p = pattern ? pattern : u"";
    // Every element but "*" takes exactly one character, so only the latest
    // "*" ever needs to take one more character: one backtrack point.
    LPCWSTR starPattern = nullptr;
    LPCWSTR starString = nullptr;
    for (;;) {
        if (*p == u'*') {
            starPattern = ++p;
            starString = s;
            continue;
        }
        Element result;
        if (*p == 0) {
            if (*s == 0) return 1;
            result = Element::Failed;
        } else {
            result = MatchElement(p, s, caseSensitive);
        }
        if (result == Element::Matched) {
            ++s;
            continue;
        }
        if (result == Element::Malformed || starPattern == nullptr || *starString == 0) return 0;
        s = ++starString;
        p = starPattern;
    }
}
