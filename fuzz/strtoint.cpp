// StrToInt accepts exactly an optional sign and decimal digits whose value fits an int,
// and gives that value; anything else is an EConvertError.
#include "FuzzSupport.h"
#include "SysUtils.h"

#include <limits>

namespace {

// The value of [+-]?[0-9]+ when the text is that and fits an int.
bool plainInteger(const QString& text, int* value)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        negative = text.at(i++) == QLatin1Char('-');
    if (i == text.size())
        return false;
    long long n = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return false;
        n = n * 10 + (c - u'0');
        if (n > 1LL + std::numeric_limits<int>::max())
            return false;
    }
    n = negative ? -n : n;
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return false;
    *value = int(n);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = Fuzz::Text(data, size);
    int expected = 0;
    const bool valid = plainInteger(text, &expected);
    try {
        const int value = StrToInt(text);
        FUZZ_CHECK(valid, QStringLiteral("accepted '%1' as %2").arg(QString::fromLatin1(text.toUtf8().toPercentEncoding()), QString::number(value)));
        FUZZ_CHECK(value == expected, text);
    } catch (const EConvertError&) {
        FUZZ_CHECK(!valid, QStringLiteral("refused '%1'").arg(text));
    }
    return 0;
}
