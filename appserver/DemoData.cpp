/*
 * Turns constant tables into database rows. addDemoRows walks the tables and hands each row to
 * TDemoWriter::Add, which looks its key up and inserts it only when absent, counting the
 * insertions. The two public functions own the transactions: they begin, call addDemoRows, commit,
 * and on an exception roll back and rethrow. On empty tables the count is 4 companies times (1 +
 * 11 motives + 4 groups) = 64, plus 7 parameter rows and 2 programs, 73 in all.
 */
#include "DemoData.h"

#include "ServerDatabase.h"
#include "UserStore.h"

#include <QDateTime>

namespace {

struct TCompany {
    int Code;
    const char* Short;
    const char* Name;
    // A double holds whole numbers exactly up to 2^53, so 20512345678, which is too large for 32
    // bits, keeps all its digits.
    double Nit;
    int Country;
};

const TCompany Companies[] = {
    {1, "ANDINA", "Comercializadora Andina S.A.S.", 900123456.0, 1},
    {2, "CAFETERA", "Cooperativa Cafetera del Sur", 860045789.0, 1},
    {3, "PACIFICO", "Servicios Logísticos del Pacífico S.A.", 20512345678.0, 2},
    {7, "TEXTILES", "Textiles La Esperanza Ltda.", 811987654.0, 1},
};

const char* const Motives[][2] = {
    {"01", "Renuncia voluntaria"},
    {"02", "Despido sin justa causa"},
    {"03", "Despido con justa causa"},
    {"04", "Terminación de contrato"},
    {"05", "Pensión de jubilación"},
    {"06", "Mutuo acuerdo"},
    {"07", "Fallecimiento del trabajador"},
    {"08", "Terminación del periodo de prueba"},
    {"09", "Invalidez"},
    {"10", "Cierre de la empresa"},
    {"11", "Abandono del cargo"},
};

const char* const Groups[][2] = {
    {"1", "Personal administrativo"},
    {"2", "Personal operativo"},
    {"3", "Directivos"},
    {"4", "Aprendices y practicantes"},
};

// One NM_LQMRE row. Company and Motive together form its key and must name entries of Companies
// and Motives; a Group other than 0 must name an entry of Groups.
struct TParameters {
    int Company;
    const char* Motive;
    const char* LiqInde;
    const char* TipLiqu;
    const char* OtrInde;
    const char* InhCova;
    const char* OtrGpro;
    int Group;   // 0: none
    const char* PagApva;
};

const TParameters Parameters[] = {
    {1, "01", "N", "N", "N", "N", "N", 0, "S"},
    {1, "02", "S", "N", "N", "N", "N", 0, "S"},
    {1, "05", "N", "J", "N", "S", "S", 3, "N"},
    {2, "02", "S", "I", "N", "N", "S", 2, "S"},
    {2, "06", "S", "N", "N", "N", "N", 0, "S"},
    {3, "02", "S", "N", "S", "N", "N", 0, "S"},
    {3, "04", "N", "D", "N", "N", "S", 1, "N"},
};

class TDemoWriter {
public:
    // Keeps references only, so the database must outlive the writer. Beginning and ending the
    // transaction is left to the caller.
    explicit TDemoWriter(TServerDatabase& database) : m_db(database), m_c(database.Writer()) {}

    // Inserts the row unless a row with the same key exists.
    void Add(const QString& table, const QStringList& columns, const QVariantList& values, int keyCount)
    {
        // The key columns must be the first keyCount entries of columns, with their values in the
        // same positions. For NM_MDEJA and a keyCount of 2 the condition becomes "COD_EMPR = ? AND
        // COD_MDEJ = ?".
        QStringList keyTerms;
        for (int i = 0; i < keyCount; ++i)
            keyTerms.append(columns.at(i) + QStringLiteral(" = ?"));
        QSqlQuery& exists = m_c.Prepared(QStringLiteral("SELECT 1 FROM %1 WHERE %2").arg(table, keyTerms.join(QStringLiteral(" AND "))));
        m_c.Run(exists, values.mid(0, keyCount));
        const bool found = exists.next();
        // Ends the lookup before the insert runs on the same connection. The answer has to be
        // taken from next() first, because finish() discards the result.
        exists.finish();
        // A row found by its key is left as it is, even when its other columns differ from the
        // demo values.
        if (found)
            return;
        QStringList markers;
        for (int i = 0; i < columns.size(); ++i)
            markers.append(QStringLiteral("?"));
        QSqlQuery& insert = m_c.Prepared(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                             .arg(table, columns.join(QStringLiteral(", ")), markers.join(QStringLiteral(", "))));
        m_c.Run(insert, values);
        ++m_added;
    }

    QVariant Value(const QVariant& value, TFieldType type) const { return m_db.ToDatabase(value, type); }
    int Added() const { return m_added; }

private:
    TServerDatabase& m_db;
    TSqlConnection& m_c;
    int m_added = 0;
};

// Adds the missing rows inside the caller's transaction on the write connection.
int addDemoRows(TServerDatabase& database, const QByteArray& logo)
{
    TDemoWriter w(database);
    const QVariant noGroup = w.Value(QVariant(), TFieldType::ftSmallint);
    const QVariant noLogo = w.Value(QVariant(), TFieldType::ftBlob);
    // A fixed stamp keeps the data the same from one run to the next.
    const QVariant stamp = w.Value(QDateTime(QDate(2024, 1, 15), QTime(8, 30)), TFieldType::ftDateTime);

    for (const TCompany& c : Companies) {
        // The logo goes to country 2 alone, which among these companies means code 3; the others
        // get a null BMP_REPO.
        w.Add(QStringLiteral("GN_EMPRE"),
              {QStringLiteral("COD_EMPR"), QStringLiteral("INI_EMPR"), QStringLiteral("NOM_EMPR"), QStringLiteral("BMP_REPO"),
               QStringLiteral("NIT_EMPR"), QStringLiteral("PAI_EMPR")},
              {c.Code, QString::fromUtf8(c.Short), QString::fromUtf8(c.Name), c.Country == 2 ? QVariant(logo) : noLogo, c.Nit, c.Country},
              1);
        // Motives and groups are keyed per company, so the whole list is repeated under each
        // company code.
        for (const auto& m : Motives)
            w.Add(QStringLiteral("NM_MDEJA"), {QStringLiteral("COD_EMPR"), QStringLiteral("COD_MDEJ"), QStringLiteral("NOM_MDEJ")},
                  {c.Code, QString::fromUtf8(m[0]), QString::fromUtf8(m[1])}, 2);
        // The group code is text in the table above but a number in the row: "3" is stored as 3,
        // matching the integer that TParameters holds.
        for (const auto& g : Groups)
            w.Add(QStringLiteral("NM_GPROT"), {QStringLiteral("COD_EMPR"), QStringLiteral("COD_GPRO"), QStringLiteral("NOM_GPRO")},
                  {c.Code, QString::fromLatin1(g[0]).toInt(), QString::fromUtf8(g[1])}, 2);
    }
    // These rows carry company, motive and group codes, so they come after the rows that define
    // them. Group 0 becomes a null COD_GPRO, not a zero.
    for (const TParameters& p : Parameters) {
        w.Add(QStringLiteral("NM_LQMRE"),
              {QStringLiteral("COD_EMPR"), QStringLiteral("COD_MDEJ"), QStringLiteral("ACT_USUA"), QStringLiteral("ACT_HORA"),
               QStringLiteral("ACT_ESTA"), QStringLiteral("LIQ_INDE"), QStringLiteral("TIP_LIQU"), QStringLiteral("OTR_INDE"),
               QStringLiteral("INH_COVA"), QStringLiteral("OTR_GPRO"), QStringLiteral("COD_GPRO"), QStringLiteral("PAG_APVA")},
              {p.Company, QString::fromLatin1(p.Motive), QStringLiteral("ADMIN"), stamp, QStringLiteral("A"),
               QString::fromLatin1(p.LiqInde), QString::fromLatin1(p.TipLiqu), QString::fromLatin1(p.OtrInde),
               QString::fromLatin1(p.InhCova), QString::fromLatin1(p.OtrGpro), p.Group ? QVariant(p.Group) : noGroup,
               QString::fromLatin1(p.PagApva)},
              2);
    }
    w.Add(QStringLiteral("GN_PROGR"), {QStringLiteral("NOM_PROG"), QStringLiteral("UBI_PROG")},
          {QStringLiteral("BNmMdeja"), QStringLiteral("libBNmMdeja.so")}, 1);
    w.Add(QStringLiteral("GN_PROGR"), {QStringLiteral("NOM_PROG"), QStringLiteral("UBI_PROG")},
          {QStringLiteral("BNmGprot"), QStringLiteral("libBNmGprot.so")}, 1);
    return w.Added();
}

// Undoes what the transactions did so far; the error that led here is the one to report.
void rollBackQuietly(TServerDatabase& database, std::initializer_list<TSqlConnection*> connections)
{
    // Each connection has its own try block, so a failed rollback on one does not keep the next
    // from being rolled back.
    for (TSqlConnection* connection : connections) {
        try {
            database.Rollback(*connection);
        } catch (const Exception&) {
        }
    }
}

} // namespace

int InstallDemoData(TServerDatabase& database, const QByteArray& logo)
{
    // Begun outside the try block: if this raises, there is no transaction to roll back.
    database.Begin(database.Writer());
    try {
        const int added = addDemoRows(database, logo);
        database.Commit(database.Writer());
        return added;
    } catch (...) {
        rollBackQuietly(database, {&database.Writer()});
        throw;
    }
}

int InstallDemoDataWithAdministrator(TServerDatabase& database, const QByteArray& logo, const QString& code,
                                     const QString& password)
{
    TSqlConnection& writer = database.Writer();
    TSqlConnection& accounts = database.Accounts();
    // Compared by address: when both names lead to the same connection, one transaction covers
    // rows and user, and a second Begin or Commit on it must be skipped.
    const bool oneConnection = &writer == &accounts;
    TUserStore users(database);
    database.Begin(writer);
    if (!oneConnection)
        database.Begin(accounts);
    try {
        const int added = addDemoRows(database, logo);
        // Done after the rows but before either commit, so an exception here also undoes the demo
        // rows. The user is not part of the returned count.
        users.CreateUser(code, password, QStringLiteral("A"));
        // If this commit fails, the credentials are still uncommitted and are rolled back too.
        // With two connections, a failure of the second commit leaves the demo rows in place, and
        // a later run finds them by key and skips them.
        database.Commit(writer);
        if (!oneConnection)
            database.Commit(accounts);
        return added;
    } catch (...) {
        // A shared connection is listed once, so that it is not rolled back twice.
        if (oneConnection)
            rollBackQuietly(database, {&writer});
        else
            rollBackQuietly(database, {&accounts, &writer});
        throw;
    }
}
