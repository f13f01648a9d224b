#pragma once
// COM strings: UTF-16 text preceded by its length in bytes (32 bits) and followed by a
// null code unit. The pointer addresses the first code unit. The shell and every module
// allocate and free them here, so that one allocator serves the whole process.
#include "rtl_export.h"

#include <QString>
#include <cstdint>
#include <utility>

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

extern "C" {
RTL_EXPORT BSTR SysAllocString(const OLECHAR* text);
RTL_EXPORT BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length);
RTL_EXPORT std::uint32_t SysStringLen(BSTR text);
RTL_EXPORT void SysFreeString(BSTR text);
}

// A null BSTR reads as empty text.
RTL_EXPORT QString FromBSTR(const OLECHAR* text);
RTL_EXPORT BSTR ToBSTR(const QString& text);
// Null-terminated UTF-16 text (the W variants of the exports); null reads as empty.
RTL_EXPORT QString FromWideText(const OLECHAR* text);

// A wide string: owns one BSTR, copied on copy and freed when it goes out of scope.
class RTL_EXPORT WideString {
public:
    WideString() = default;
    WideString(const QString& text) : m_text(ToBSTR(text)) {}
    ~WideString() { SysFreeString(m_text); }
    WideString(const WideString& other) : m_text(other.m_text ? ToBSTR(other.toString()) : nullptr) {}
    WideString(WideString&& other) noexcept : m_text(other.m_text) { other.m_text = nullptr; }
    WideString& operator=(WideString other) noexcept
    {
        std::swap(m_text, other.m_text);
        return *this;
    }
    // Takes a BSTR that the caller received and must free.
    static WideString adopt(BSTR text)
    {
        WideString w;
        w.m_text = text;
        return w;
    }
    BSTR get() const { return m_text; }
    QString toString() const { return FromBSTR(m_text); }
    bool operator==(const QString& text) const { return toString() == text; }

private:
    BSTR m_text = nullptr;
};
