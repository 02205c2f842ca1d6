/*
 * Turns the values of one sort column into forms that compare cheaply, and compares them by
 * position. Start empties the object, Add takes the values in order, and the first one that isn't
 * empty picks the form through Become. When a later value doesn't suit that form, Add drops
 * everything, switches to whole VARIANTs and returns false, and the caller adds the run again
 * without calling Start. Compare relies on each position matching the order of the Add calls.
 */
#include "configurator/document/CSortValues.h"

#include <cstring>
#include <limits>

#include "configurator/database/ValueTypes.h"
#include "configurator/document/CListSortSupport.h"

namespace configdoc {

namespace {

// Below every integer and Boolean.
constexpr std::int64_t kEmptyInteger = std::numeric_limits<std::int64_t>::min();

// Whose start still fits a UINT.
constexpr size_t kMaxBlocks = (size_t(std::numeric_limits<UINT>::max()) + 1) >> 20;

} // namespace

void CSortValues::Start(size_t count)
{
    m_kind = Kind::Empty;
    m_type = VT_EMPTY;
    m_count = 0;
    m_expected = count;
    m_texts.clear();
    m_integers.clear();
    m_variants.clear();
    // The blocks themselves stay in m_blocks; only the counters go back, so AddText fills the same
    // memory again.
    m_blocksUsed = 0;
    m_blockUsed = 0;
    m_longKeys.clear();
}

void CSortValues::Become(Kind kind, VARTYPE type)
{
    m_kind = kind;
    m_type = type;
    switch (kind) {
    case Kind::Text:
        m_texts.reserve(m_expected);
        // The empty values before the first real one were only counted, so they get their entries
        // now: after three of them the first text lands at index 3, as Compare expects.
        m_texts.assign(m_count, CText{0, kNoText});
        break;
    case Kind::Integer:
        m_integers.reserve(m_expected);
        m_integers.assign(m_count, kEmptyInteger);
        break;
    case Kind::Variant:
        m_variants.reserve(m_expected);
        m_variants.assign(m_count, CComVariant());
        break;
    case Kind::Empty: break;
    }
}

bool CSortValues::Add(const VARIANT& value)
{
    if (m_kind == Kind::Empty && value.vt != VT_EMPTY) {
        if (value.vt == VT_BSTR)
            Become(Kind::Text, VT_BSTR);
        else if (value.vt == VT_I4 || value.vt == VT_BOOL)
            Become(Kind::Integer, value.vt);
        else
            Become(Kind::Variant, value.vt);
    }
    bool fits = true;
    switch (m_kind) {
    case Kind::Empty: break;
    case Kind::Text:
        if (value.vt == VT_EMPTY)
            m_texts.push_back({0, kNoText});
        else
            fits = value.vt == VT_BSTR && AddText(value);
        break;
    case Kind::Integer:
        if (value.vt == VT_EMPTY)
            m_integers.push_back(kEmptyInteger);
        else if (value.vt == VT_I4 && m_type == VT_I4)
            m_integers.push_back(value.lVal);
        else if (value.vt == VT_BOOL && m_type == VT_BOOL)
            m_integers.push_back(value.boolVal);
        else
            fits = false;
        break;
    case Kind::Variant: m_variants.emplace_back(value); break;
    }
    if (fits) {
        ++m_count;
        return true;
    }
    const size_t expected = m_expected;
    Start(expected);
    // This form takes any VARIANT, so the second pass can't be refused. m_count is 0 after Start,
    // so no empty entries are filled in.
    Become(Kind::Variant, VT_EMPTY);
    return false;
}

bool CSortValues::AddText(const VARIANT& value)
{
    const std::string text = configdb::VariantText(value);
    // strxfrm makes a key whose plain byte order is the collation order of the current locale, so
    // the locale must not change within a run.
    const size_t length = std::strxfrm(nullptr, text.c_str(), 0);
    if (length >= kNoText) return false;
    if (length >= kBlockSize) {
        if (m_longKeys.size() >= kNoText) return false;
        std::string& key = m_longKeys.emplace_back(length, '\0');
        std::strxfrm(key.data(), text.c_str(), length + 1);
        m_texts.push_back({UINT(m_longKeys.size() - 1), UINT(length)});
        return true;
    }
    // With its terminating zero, which the next key overwrites.
    if (m_blocksUsed == 0 || kBlockSize - m_blockUsed < length + 1) {
        if (m_blocksUsed == kMaxBlocks) return false;
        if (m_blocksUsed == m_blocks.size()) m_blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
        ++m_blocksUsed;
        m_blockUsed = 0;
    }
    std::strxfrm(m_blocks[m_blocksUsed - 1].get() + m_blockUsed, text.c_str(), length + 1);
    // The start counts through all blocks: 100 bytes into the third block gives 2 * 1048576 + 100
    // = 2097252, which Key splits back into block 2 and offset 100.
    m_texts.push_back({UINT((m_blocksUsed - 1) * kBlockSize + m_blockUsed), UINT(length)});
    m_blockUsed += length;
    return true;
}

std::string_view CSortValues::Key(const CText& text) const
{
    if (text.length >= kBlockSize) return m_longKeys[text.start];
    return {m_blocks[text.start / kBlockSize].get() + text.start % kBlockSize, text.length};
}

int CSortValues::Compare(UINT a, UINT b) const
{
    switch (m_kind) {
    case Kind::Text: {
        const CText& x = m_texts[a];
        const CText& y = m_texts[b];
        // Two empty values are equal, and an empty one comes before any text, even one whose key
        // has length 0.
        if (x.length == kNoText || y.length == kNoText) return x.length == y.length ? 0 : x.length == kNoText ? -1 : 1;
        const int result = Key(x).compare(Key(y));
        return result < 0 ? -1 : result > 0 ? 1 : 0;
    }
    case Kind::Integer: {
        const std::int64_t x = m_integers[a];
        const std::int64_t y = m_integers[b];
        return x < y ? -1 : y < x ? 1 : 0;
    }
    case Kind::Variant: return CListSortSupport::CompareVariants(m_variants[a], m_variants[b]);
    case Kind::Empty: break;
    }
    return 0;
}

} // namespace configdoc
