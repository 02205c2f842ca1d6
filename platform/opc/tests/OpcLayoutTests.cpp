// The records that cross processes are described field by field (the
// marshaling layer and the DA 1.0 stream writer walk them that way), so each
// record must hold exactly its published fields, in the published order and
// with the published widths. Sizes are not compared with another platform's:
// pointers and VARIANTs are wider here.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "platform/opc/Opc.h"

namespace {

// Checks the memory layout of the OPC records against lists of field widths. Each test passes a
// list of widths and the matching member pointers to ExpectFields, which measures the real offset,
// size and alignment of each member and recomputes with AlignUp where it should lie. The widths
// and the member pointers must be given in the same order, because they are paired by position.
// The constants name widths by kind, and those for pointers and VARIANTs come from the build
// itself.
constexpr size_t kW = 2;             // WORD, VARTYPE
constexpr size_t kD = 4;             // DWORD, BOOL, HRESULT, OPCHANDLE, enumerations
constexpr size_t kFT = 8;            // FILETIME
constexpr size_t kP = sizeof(void*); // strings, blobs, arrays
constexpr size_t kV = sizeof(VARIANT);

// Adding a - 1 before the integer division makes it round up: AlignUp(28, 8) is 35 / 8 * 8 = 32,
// while a number that already fits stays as it is, 15 / 8 * 8 = 8 for AlignUp(8, 8). The alignment
// must not be zero.
constexpr size_t AlignUp(size_t n, size_t a)
{
    return (n + a - 1) / a * a;
}

// Each field starts where the previous one ends, rounded up to its own
// alignment, and the record ends after the last one: nothing is missing,
// reordered or of another width.
template <class T, class... F> void ExpectFields(std::initializer_list<size_t> widths, F T::*... members)
{
    // A real object is needed because offsets are taken as differences between addresses: offsetof
    // wants a member name and cannot work from a member pointer.
    static const T obj{};
    // A char pointer, so that subtracting it gives a distance in bytes.
    const auto* base = reinterpret_cast<const char*>(&obj);
    struct Field {
        size_t offset, width, align;
    };
    // The pack expands to one entry per member pointer, in argument order, and F is deduced
    // separately for each of them. Width and alignment thus come from the declared type of the
    // member.
    const std::vector<Field> fields{
        {static_cast<size_t>(reinterpret_cast<const char*>(&(obj.*members)) - base), sizeof(F), alignof(F)}...};
    // Has to stop the function, not merely record a failure: the loop runs over widths and uses
    // the same index into fields.
    ASSERT_EQ(fields.size(), widths.size());
    size_t end = 0;
    size_t i = 0;
    for (size_t width : widths) {
        // Reports the zero-based position of the field, since a member pointer has no name to
        // print.
        SCOPED_TRACE(i);
        EXPECT_EQ(fields[i].width, width);
        // Padding is accepted only where the alignment of the field calls for it. A larger offset
        // means something else lies between the two fields; a smaller one means that the order
        // differs.
        EXPECT_EQ(fields[i].offset, AlignUp(end, fields[i].align));
        // Continues from the measured end, not the expected one, so a single field of the wrong
        // width is not reported again for the fields after it.
        end = fields[i].offset + fields[i].width;
        ++i;
    }
    // Arrays of a record need its size to be a multiple of its alignment, so the tail is rounded
    // up too. A further member at the end that does not fit into that padding shows up here.
    EXPECT_EQ(sizeof(T), AlignUp(end, alignof(T)));
}

} // namespace

TEST(OpcLayout, DataAccessRecords)
{
    using D = OPCITEMDEF;
    // With 8-byte pointers dwBlobSize ends at 28, so pBlob starts at 32. The two WORDs end at 44
    // and the record takes 48 bytes.
    ExpectFields<D>({kP, kP, kD, kD, kD, kP, kW, kW}, &D::szAccessPath, &D::szItemID, &D::bActive, &D::hClient,
                    &D::dwBlobSize, &D::pBlob, &D::vtRequestedDataType, &D::wReserved);
    using R = OPCITEMRESULT;
    ExpectFields<R>({kD, kW, kW, kD, kD, kP}, &R::hServer, &R::vtCanonicalDataType, &R::wReserved, &R::dwAccessRights,
                    &R::dwBlobSize, &R::pBlob);
    using S = OPCITEMSTATE;
    // FILETIME consists of two DWORDs and needs only 4-byte alignment, so the time stamp sits at
    // offset 4, directly after hClient, and not at 8.
    ExpectFields<S>({kD, kFT, kW, kW, kV}, &S::hClient, &S::ftTimeStamp, &S::wQuality, &S::wReserved, &S::vDataValue);
    using A = OPCITEMATTRIBUTES;
    ExpectFields<A>({kP, kP, kD, kD, kD, kD, kD, kP, kW, kW, kD, kV}, &A::szAccessPath, &A::szItemID, &A::bActive,
                    &A::hClient, &A::hServer, &A::dwAccessRights, &A::dwBlobSize, &A::pBlob, &A::vtRequestedDataType,
                    &A::vtCanonicalDataType, &A::dwEUType, &A::vEUInfo);
    using St = OPCSERVERSTATUS;
    // The four WORDs after the three counters end at 44, which puts the vendor string at 48 when
    // pointers have 8 bytes.
    ExpectFields<St>({kFT, kFT, kFT, kD, kD, kD, kW, kW, kW, kW, kP}, &St::ftStartTime, &St::ftCurrentTime,
                     &St::ftLastUpdateTime, &St::dwServerState, &St::dwGroupCount, &St::dwBandWidth, &St::wMajorVersion,
                     &St::wMinorVersion, &St::wBuildNumber, &St::wReserved, &St::szVendorInfo);
    using Q = OPCITEMVQT;
    ExpectFields<Q>({kV, kD, kW, kW, kD, kD, kFT}, &Q::vDataValue, &Q::bQualitySpecified, &Q::wQuality, &Q::wReserved,
                    &Q::bTimeStampSpecified, &Q::dwReserved, &Q::ftTimeStamp);
    using P = OPCITEMPROPERTY;
    ExpectFields<P>({kW, kW, kD, kP, kP, kV, kD, kD}, &P::vtDataType, &P::wReserved, &P::dwPropertyID, &P::szItemID,
                    &P::szDescription, &P::vValue, &P::hrErrorID, &P::dwReserved);
    using Ps = OPCITEMPROPERTIES;
    // The last DWORD ends at 20 with 8-byte pointers, and the pointer alignment extends the record
    // to 24. OPCBROWSEELEMENT holds this record by value, so its size matters there as well.
    ExpectFields<Ps>({kD, kD, kP, kD}, &Ps::hrErrorID, &Ps::dwNumProperties, &Ps::pItemProperties, &Ps::dwReserved);
    using B = OPCBROWSEELEMENT;
    ExpectFields<B>({kP, kP, kD, kD, sizeof(OPCITEMPROPERTIES)}, &B::szName, &B::szItemID, &B::dwFlagValue,
                    &B::dwReserved, &B::ItemProperties);
}

// These headers contain no pointers or VARIANTs, so their layout does not depend on the pointer
// size. Their fields fit together without padding, and the sizes are plain sums: 20, 20, 12, 16
// and 8 bytes.
TEST(OpcLayout, DataAccess1StreamHeaders)
{
    using G = OPCGROUPHEADER;
    ExpectFields<G>({kD, kD, kD, kD, kD}, &G::dwSize, &G::dwItemCount, &G::hClientGroup, &G::dwTransactionID,
                    &G::hrStatus);
    using H1 = OPCITEMHEADER1;
    // Differs from OPCITEMHEADER2 only by the time stamp at its end, so the first four fields lie
    // at the same offsets in both.
    ExpectFields<H1>({kD, kD, kW, kW, kFT}, &H1::hClient, &H1::dwValueOffset, &H1::wQuality, &H1::wReserved,
                     &H1::ftTimeStampItem);
    using H2 = OPCITEMHEADER2;
    ExpectFields<H2>({kD, kD, kW, kW}, &H2::hClient, &H2::dwValueOffset, &H2::wQuality, &H2::wReserved);
    using GW = OPCGROUPHEADERWRITE;
    ExpectFields<GW>({kD, kD, kD, kD}, &GW::dwItemCount, &GW::hClientGroup, &GW::dwTransactionID, &GW::hrStatus);
    using HW = OPCITEMHEADERWRITE;
    ExpectFields<HW>({kD, kD}, &HW::hClient, &HW::dwError);
}

TEST(OpcLayout, AlarmsAndEventsRecords)
{
    using E = ONEVENTSTRUCT;
    // The two leading WORDs end at 4 and szSource moves up to 8. dwSeverity ends at 44, so
    // szConditionName starts at 48, again with 8-byte pointers.
    ExpectFields<E>({kW, kW, kP, kFT, kP, kD, kD, kD, kP, kP, kW, kW, kD, kFT, kD, kD, kP, kP}, &E::wChangeMask,
                    &E::wNewState, &E::szSource, &E::ftTime, &E::szMessage, &E::dwEventType, &E::dwEventCategory,
                    &E::dwSeverity, &E::szConditionName, &E::szSubconditionName, &E::wQuality, &E::wReserved,
                    &E::bAckRequired, &E::ftActiveTime, &E::dwCookie, &E::dwNumEventAttrs, &E::pEventAttributes,
                    &E::szActorID);
    using St = OPCEVENTSERVERSTATUS;
    // Resembles OPCSERVERSTATUS but has no group count and no bandwidth, so the version numbers
    // start at 28 instead of 36. The two records cannot stand in for each other.
    ExpectFields<St>({kFT, kFT, kFT, kD, kW, kW, kW, kW, kP}, &St::ftStartTime, &St::ftCurrentTime,
                     &St::ftLastUpdateTime, &St::dwServerState, &St::wMajorVersion, &St::wMinorVersion,
                     &St::wBuildNumber, &St::wReserved, &St::szVendorInfo);
    using C = OPCCONDITIONSTATE;
    // The four time stamps start at 44, behind the quality and its reserved WORD, and end at 76,
    // so szAcknowledgerID begins at 80. The counts dwNumSCs and dwNumEventAttrs each come before
    // the arrays they describe.
    ExpectFields<C>({kW, kW, kP, kP, kD, kP, kW, kW, kFT, kFT, kFT, kFT, kP, kP, kD, kP, kP, kP, kP, kD, kP, kP},
                    &C::wState, &C::wReserved1, &C::szActiveSubCondition, &C::szASCDefinition, &C::dwASCSeverity,
                    &C::szASCDescription, &C::wQuality, &C::wReserved2, &C::ftLastAckTime, &C::ftSubCondLastActive,
                    &C::ftCondLastActive, &C::ftCondLastInactive, &C::szAcknowledgerID, &C::szComment, &C::dwNumSCs,
                    &C::pszSCNames, &C::pszSCDefinitions, &C::pdwSCSeverities, &C::pszSCDescriptions,
                    &C::dwNumEventAttrs, &C::pEventAttributes, &C::pErrors);
}
