// Query by example: whatever a person types per field either narrows the rows (the
// values reach the server bound, never as SQL text) or is refused with a message, and
// the dataset stays open either way. Runs on the module's providers through the real
// connection and server, on a SQLite database.
//
// An input is text: a first line of options ("companies" for the company table instead
// of the parameter table, "upper", "filter", "dateformat=PICTURE"), then lines
// "FIELD=TEXT", one query per group of lines separated by a blank line. A field name
// that is no field of the table picks one by its hash, so that every text reaches a field.
#include "DB.h"
#include "FuzzSupport.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "TBSDBQbe.h"
#include "Ugnnorma.h"

#include <cstdlib>

namespace {

struct TQbeSession {
    Fuzz::TFuzzDatabase database;
    SDCOMConnection connection;
    // The parameter table (texts, small integers, a timestamp) and the companies (a
    // floating-point number, fixed-width texts, a picture).
    SClientDataSet parametros;
    SClientDataSet empresas;
    TBSDBQbe qbeParametros;
    TBSDBQbe qbeEmpresas;

    TQbeSession()
    {
        const TServerLogin login = database.Login();
        gStProtocolo = login.Protocol;
        gStAliasCnx = login.Alias;
        gStParSrv = login.Server;
        gStParUsu = login.User;
        gStParPas = login.Password;
        connection.SetServerGUID(QStringLiteral("{8F3C2A71-5B4E-4D19-A6C2-3E7B9D0F1A54}"));
        connection.SetServerName(QStringLiteral("BNmLqmre.BNmLqmreDmr"));
        open(parametros, QStringLiteral("DtsPNmLqmre"), QStringLiteral("FROM NM_LQMRE"));
        open(empresas, QStringLiteral("DtsPNitEmpresa"), QStringLiteral("FROM GN_EMPRE"));
        qbeParametros.SetDataset(&parametros);
        qbeEmpresas.SetDataset(&empresas);
    }

    void open(SClientDataSet& dataset, const QString& provider, const QString& from)
    {
        dataset.SetRemoteServer(&connection);
        dataset.SetProviderName(provider);
        dataset.SetSQL({QStringLiteral("SELECT *"), from});
        try {
            dataset.Open();
        } catch (const Exception& e) {
            Fuzz::Fail(__FILE__, __LINE__, "Open", e.Message());
        }
    }
};

// Freed at exit before Qt's globals go (see LLVMFuzzerInitialize).
TQbeSession* session = nullptr;

TField* pickField(const QList<TField*>& fields, const QString& name)
{
    for (TField* f : fields)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f;
    return fields.at(int(qHash(name) % uint(fields.size())));
}

void run(TBSDBQbe& qbe, SClientDataSet& dataset, const QList<TBSDBQbe::Criterion>& criteria)
{
    if (criteria.isEmpty())
        return;
    try {
        qbe.RunCriteria(criteria);
    } catch (const Exception&) {
        // A refused value or a query the server refuses: the rows stay as they were.
    }
    FUZZ_CHECK(dataset.Active(), QStringLiteral("the dataset closed"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Fuzz::StartQt(argc, argv);
    session = new TQbeSession();
    // Registered after the session made Qt's SQL globals, so it runs before they go.
    std::atexit([] { delete session; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QStringList lines = Fuzz::Text(data, size).split(QLatin1Char('\n'));
    const QStringList options = lines.value(0).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const bool companies = options.contains(QLatin1String("companies"));
    TBSDBQbe& qbe = companies ? session->qbeEmpresas : session->qbeParametros;
    SClientDataSet& dataset = companies ? session->empresas : session->parametros;
    qbe.Inicializar(false);
    qbe.SetSQLUpperCase(options.contains(QLatin1String("upper")));
    qbe.SetPermiteFiltro(options.contains(QLatin1String("filter")));
    qbe.SetConFormatoFecha(false);
    qbe.SetFormatoFecha(QStringLiteral("dd/MM/yyyy"));
    for (const QString& option : options)
        if (option.startsWith(QLatin1String("dateformat="))) {
            qbe.SetConFormatoFecha(true);
            qbe.SetFormatoFecha(option.mid(11));
        }

    QList<TBSDBQbe::Criterion> criteria;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (line.isEmpty()) {
            run(qbe, dataset, criteria);
            criteria.clear();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Asked each time: a query reopens the dataset, which makes its fields anew.
        const QList<TField*> fields = qbe.CriteriaFields();
        FUZZ_CHECK(!fields.isEmpty(), QStringLiteral("no fields"));
        criteria.append({pickField(fields, line.left(eq))->FieldName(), eq < 0 ? QString() : line.mid(eq + 1)});
    }
    run(qbe, dataset, criteria);
    return 0;
}
