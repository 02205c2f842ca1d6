// The values of one column for a run of children being sorted, each read
// once and kept in the smallest form that compares as
// CListSortSupport::CompareVariants compares them: texts as collation keys
// in shared blocks, integers or Booleans of one type as numbers, anything
// else (mixed types among them) as the VARIANT itself. Empty values come
// first in every form. Reused from run to run; user-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/oleaut/ComVariant.h"
#include "platform/win/WinTypes.h"

namespace configdoc {

class CSortValues {
public:
    // Forgets the values kept; count of them will follow.
    void Start(size_t count);
    // Keeps the next value. False when it is of another kind than those
    // before it: nothing is kept then, and every value of the run is to be
    // added again from the first (kept whole from then on).
    bool Add(const VARIANT& value);
    // Negative, 0 or positive for the values added a-th and b-th.
    int Compare(UINT a, UINT b) const;

private:
    enum class Kind { Empty, Text, Integer, Variant };
    struct CText {
        UINT start;  // into the blocks; for a long key, into m_longKeys
        UINT length; // kNoText for an empty value
    };
    static constexpr UINT kNoText = ~UINT(0);
    static constexpr size_t kBlockSize = size_t(1) << 20;

    // Into the form of kind, the values so far all empty.
    void Become(Kind kind, VARTYPE type);
    bool AddText(const VARIANT& value);
    std::string_view Key(const CText& text) const;

    Kind m_kind = Kind::Empty;
    VARTYPE m_type = VT_EMPTY; // of every integer
    size_t m_count = 0;        // values added
    size_t m_expected = 0;
    std::vector<CText> m_texts;
    std::vector<std::int64_t> m_integers;
    std::vector<CComVariant> m_variants;
    // Collation keys, packed in blocks of kBlockSize (kept from run to run),
    // longer ones apart.
    std::vector<std::unique_ptr<char[]>> m_blocks;
    size_t m_blocksUsed = 0;
    size_t m_blockUsed = 0; // bytes of the last block in use
    std::vector<std::string> m_longKeys;
};

} // namespace configdoc
