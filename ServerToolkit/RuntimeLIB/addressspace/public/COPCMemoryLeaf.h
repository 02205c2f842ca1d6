// An item leaf that stores the values of the OPC item properties 100 to 108
// and 200 to 207 and answers them. The driver's data items derive from it
// and write the fields from their configuration rows. Fields under
// TreeLock.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCLeafBase.h"

// A text property of a leaf. Most leaves have no texts, so an empty one
// costs a pointer and nothing on the heap.
class CLeafText {
public:
    CLeafText() = default;
    CLeafText(const CLeafText&) = delete;
    CLeafText& operator=(const CLeafText&) = delete;

    CLeafText& operator=(std::u16string_view text)
    {
        m_text = text.empty() ? nullptr : std::make_unique<std::u16string>(text);
        return *this;
    }
    std::u16string_view View() const { return m_text ? std::u16string_view(*m_text) : std::u16string_view(); }

private:
    std::unique_ptr<std::u16string> m_text;
};

// The item properties that leaves rarely have, in one block that a leaf
// makes when the first of them is set to other than its default.
struct CLeafProperties {
    CLeafText euUnits;
    CLeafText description;
    CLeafText closeLabel;
    CLeafText openLabel;
    CLeafText defaultDisplay;
    CLeafText bmpFile;
    CLeafText soundFile;
    CLeafText htmlFile;
    CLeafText aviFile;
    DWORD foregroundColor = 0xFFFFFF;
    DWORD backgroundColor = 0;
    DWORD blink = 0;
};

class COPCMemoryLeaf : public COPCLeafBase {
public:
    COPCMemoryLeaf();
    ~COPCMemoryLeaf() override;

    STDMETHOD(GetCloseLabel)(LPWSTR* text) override;
    STDMETHOD(GetDescription)(LPWSTR* text) override;
    STDMETHOD(GetEUUnits)(LPWSTR* text) override;
    STDMETHOD(GetHighEU)(double* value) override;
    STDMETHOD(GetLowEU)(double* value) override;
    STDMETHOD(GetHighIR)(double* value) override;
    STDMETHOD(GetLowIR)(double* value) override;
    STDMETHOD(GetOpenLabel)(LPWSTR* text) override;
    STDMETHOD(GetDefaultDisplay)(LPWSTR* text) override;
    STDMETHOD(GetForegroundColor)(DWORD* color) override;
    STDMETHOD(GetBackgroundColor)(DWORD* color) override;
    STDMETHOD(GetBlink)(DWORD* blink) override;
    STDMETHOD(GetBmpFile)(LPWSTR* text) override;
    STDMETHOD(GetSoundFile)(LPWSTR* text) override;
    STDMETHOD(GetHtmlFile)(LPWSTR* text) override;
    STDMETHOD(GetAviFile)(LPWSTR* text) override;
    STDMETHOD(GetTimeZone)(LONG* bias) override;
    // 100, 101, 108, 200 to 207; 102 to 105 for VT_R4 and VT_R8 items; 106
    // and 107 for VT_BOOL items.
    STDMETHOD(IsPropertyAvailable)(DWORD propertyId) override;
    // Through the getters above, so that overrides take effect.
    STDMETHOD(GetPropertyValue)(DWORD propertyId, LCID locale, VARIANT* value) override;

    ItemIDSyntax GetItemIDSyntax() const override;

    static LONG GetLiveCount();
    static LONG GetTotalCount();

protected:
    // Set one of the rarely set properties. Under TreeLock.
    void SetText(CLeafText CLeafProperties::*field, std::u16string_view text);
    void SetNumber(DWORD CLeafProperties::*field, DWORD value);
    HRESULT GetText(CLeafText CLeafProperties::*field, LPWSTR* text);
    HRESULT GetNumber(DWORD CLeafProperties::*field, DWORD* value);

private:
    // Null while every one has its default.
    std::unique_ptr<CLeafProperties> m_properties;
};
