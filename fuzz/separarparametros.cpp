// The session parameter string as the shell passes it: split into gSlParams, the selected
// token left in the variable. An input that runs past the time limit is a failure too.
#include "CNmLqmre.h"
#include "FuzzSupport.h"
#include "Ugnnorma.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QString value = Fuzz::Text(data, size);
    const QString given = value;
    SepararParametros(value);
    FUZZ_CHECK(gSlParams, given);
    // The selected token is one of the tokens, or nothing.
    FUZZ_CHECK(value.isEmpty() || gSlParams->Lines().contains(value), given);
    for (const QString& token : gSlParams->Lines())
        FUZZ_CHECK(token.size() <= given.size(), given);
    return 0;
}
