// Comma text: any text splits into items, and the items written back as comma text read
// the same again.
#include "FuzzSupport.h"
#include "StringList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = Fuzz::Text(data, size);
    TStringList list;
    list.SetCommaText(text);
    TStringList again;
    again.SetCommaText(list.CommaText());
    FUZZ_CHECK(again.Lines() == list.Lines(), QStringLiteral("[%1] -> [%2] -> [%3]")
                                                  .arg(text, list.Lines().join(QLatin1Char('|')), again.Lines().join(QLatin1Char('|'))));
    return 0;
}
