/*
 * Allocates, measures and frees strings that carry their byte length just before the first
 * character, and converts them to and from QString. Callers hold a pointer to the characters,
 * while the malloc block starts at the prefix.
 */
#include "ComStr.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

std::uint32_t* prefixOf(BSTR text)
{
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - kPrefix);
}
} // namespace

extern "C" {

BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length)
{
    const std::size_t bytes = std::size_t(length) * sizeof(OLECHAR);
    // Prefix, characters and terminator must together fit in 32 bits.
    if (bytes > 0xFFFFFFFFu - kPrefix - sizeof(OLECHAR))
        return nullptr;
    // With two-byte characters, "abc" takes 4 + 6 + 2 = 12 bytes and its prefix holds 6.
    auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    const auto byteLength = std::uint32_t(bytes);
    std::memcpy(block, &byteLength, kPrefix);
    auto* chars = reinterpret_cast<OLECHAR*>(block + kPrefix);
    if (text)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    chars[length] = u'\0';
    return chars;
}

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    std::uint32_t length = 0;
    while (text[length])
        ++length;
    return SysAllocStringLen(text, length);
}

// Read from the prefix, so zeros inside the text count too.
std::uint32_t SysStringLen(BSTR text)
{
    return text ? *prefixOf(text) / sizeof(OLECHAR) : 0;
}

void SysFreeString(BSTR text)
{
    if (text)
        std::free(prefixOf(text));
}

} // extern "C"

// Needs a text with a length prefix; FromWideText takes one that merely ends in zero.
QString FromBSTR(const OLECHAR* text)
{
    if (!text)
        return {};
    return QString(reinterpret_cast<const QChar*>(text), qsizetype(SysStringLen(const_cast<BSTR>(text))));
}

// An empty QString gives an allocated string of length 0, not null. The caller releases the result
// with SysFreeString.
BSTR ToBSTR(const QString& text)
{
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()), std::uint32_t(text.size()));
}

QString FromWideText(const OLECHAR* text)
{
    return text ? QString::fromUtf16(text) : QString();
}
