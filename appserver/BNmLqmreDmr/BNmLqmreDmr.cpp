/*
 * Declares the five providers by name and registers the module class while the library loads. Four
 * of them accept command text from the client; DtsGnEmpre instead runs a fixed statement for the
 * single company given in PSM_COD_EMPR.
 */
#include "BNmLqmreDmr.h"

TBNmLqmreDmr::TBNmLqmreDmr(const TServerLogin& login)
    : TBaseRemoteDataModule(login)
{
    // The one provider here that resolves to a table, NM_LQMRE, and keeps a history of its
    // changes.
    AddProvider(QStringLiteral("DtsPNmLqmre")).AcceptCommandText().ResolveTo(QStringLiteral("NM_LQMRE")).KeepHistory();
    AddProvider(QStringLiteral("DtsPNmMdeja")).AcceptCommandText();
    AddProvider(QStringLiteral("DtsPNmGprot")).AcceptCommandText();
    AddProvider(QStringLiteral("DtsPNitEmpresa")).AcceptCommandText();
    AddProvider(QStringLiteral("DtsGnEmpre"))
        .SetStatement(QStringLiteral("SELECT COD_EMPR, INI_EMPR, NOM_EMPR, BMP_REPO, NIT_EMPR, PAI_EMPR "
                                     "FROM GN_EMPRE WHERE COD_EMPR = :PSM_COD_EMPR"));
}

namespace {

// Registered when the library loads; the class identifier is the one the module's
// connection asks for.
const bool registered = [] {
    RegisterRemoteDataModule<TBNmLqmreDmr>(QStringLiteral("BNmLqmre.BNmLqmreDmr"),
                                           QStringLiteral("{8F3C2A71-5B4E-4D19-A6C2-3E7B9D0F1A54}"));
    return true;
}();

} // namespace
