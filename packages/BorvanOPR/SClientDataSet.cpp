/*
 * Keeps the SQL as one command text, exposes it as lines and adds the company filter when a
 * request is prepared.
 */
#include "SClientDataSet.h"

#include "ClassRegistry.h"
#include "Events.h"
#include "StringList.h"

namespace {
const TRegistration registration([] { RegisterClass<SClientDataSet>(); });
} // namespace

SClientDataSet::SClientDataSet(TComponent* AOwner)
    : TClientDataSet(AOwner)
{
}

QStringList SClientDataSet::SQL() const
{
    TStringList lines;
    lines.SetText(CommandText());
    return lines.Lines();
}

void SClientDataSet::SetSQL(const QStringList& lines)
{
    SetCommandText(TStringList(lines).Text());
}

void SClientDataSet::PrepareRequest(QString& CommandText, TParamList& Params) const
{
    if (!m_narrowCompany || m_mainTable.isEmpty() || Trim(CommandText).isEmpty())
        return;
    // The query becomes a derived table, so its own conditions stay as written; the company number
    // travels as a parameter, not as text.
    CommandText = QStringLiteral("SELECT * FROM (\r\n%1\r\n) BORVAN_EMPRESA WHERE COD_EMPR = :BORVAN_COD_EMPR")
                      .arg(TrimRight(CommandText));
    Params.push_back({QStringLiteral("BORVAN_COD_EMPR"), TFieldType::ftSmallint, *m_narrowCompany});
}
