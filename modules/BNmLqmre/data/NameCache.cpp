#include "NameCache.h"

#include "DB.h"
#include "Fields.h"
#include "SClientDataSet.h"

#include <QScopeGuard>
#include <QSet>

namespace {

// Codes bound in one statement: far below either engine's limit of bound values. Past it
// the statement reads the company's codes as a whole instead, one statement however many
// rows a file has, and keeps those asked for.
constexpr int kCodesPerStatement = 500;

// A look-up of codes of one company: its statement for a list of codes (with the
// company as :P_COD_EMPR and "%1" standing for the list's markers) and its statement for
// all of the company's codes. Each reads the code first.
struct TCodeQuery {
    QString Listed;
    QString Whole;
};

template <class Code>
Code codeOf(const TField* field)
{
    if constexpr (std::is_same_v<Code, int>)
        return field->AsInteger();
    else
        return field->AsString();
}

// Runs the look-up of these (distinct) codes in one statement and hands each row of an
// asked-for code to the reader.
template <class Code, class Reader>
void runForCodes(SClientDataSet& scratch, const TCodeQuery& query, int company, const QList<Code>& codes, Reader read)
{
    if (codes.isEmpty())
        return;
    const bool whole = codes.size() > kCodesPerStatement;
    scratch.Close();
    if (whole) {
        scratch.SetCommandText(query.Whole);
    } else {
        QStringList markers;
        for (qsizetype i = 0; i < codes.size(); ++i)
            markers.append(QStringLiteral(":C%1").arg(i));
        scratch.SetCommandText(query.Listed.arg(markers.join(QLatin1Char(','))));
    }
    TParams& params = scratch.Params();
    params.ParamByName(QStringLiteral("P_COD_EMPR"))->SetAsSmallInt(company);
    if (!whole) {
        // The codes' parameters follow the company's in the order of their markers; found
        // by name, hundreds of them would each be a search of the whole list.
        const int first = params.Count() - int(codes.size());
        for (qsizetype i = 0; i < codes.size(); ++i) {
            TParam* param = params.Items(first + int(i));
            Q_ASSERT(param->Name() == QStringLiteral("C%1").arg(i));
            if constexpr (std::is_same_v<Code, int>)
                param->SetAsSmallInt(codes.at(i));
            else
                param->SetAsString(codes.at(i));
        }
    }
    const QSet<Code> asked = whole ? QSet<Code>(codes.begin(), codes.end()) : QSet<Code>();
    scratch.Open();
    const auto close = qScopeGuard([&scratch] { scratch.Close(); });
    for (scratch.First(); !scratch.Eof(); scratch.Next())
        if (!whole || asked.contains(codeOf<Code>(scratch.Fields(0))))
            read(scratch);
}

template <class Code>
QList<Code> distinct(const QList<Code>& codes)
{
    QList<Code> out;
    QSet<Code> seen;
    for (const Code& code : codes)
        if (!seen.contains(code)) {
            seen.insert(code);
            out.append(code);
        }
    return out;
}

} // namespace

void TNameCache::Clear()
{
    m_company = -1;
    m_motives.clear();
    m_groups.clear();
}

void TNameCache::forCompany(int company)
{
    if (company == m_company)
        return;
    Clear();
    m_company = company;
}

void TNameCache::GatherMotives(SClientDataSet& Scratch, int Company, const QStringList& Codes)
{
    forCompany(Company);
    const QStringList codes = distinct(Codes);
    for (const QString& code : codes)
        m_motives.insert(code, std::nullopt);
    const TCodeQuery query{
        QStringLiteral("SELECT COD_MDEJ, NOM_MDEJ FROM NM_MDEJA WHERE COD_EMPR = :P_COD_EMPR AND COD_MDEJ IN (%1)"),
        QStringLiteral("SELECT COD_MDEJ, NOM_MDEJ FROM NM_MDEJA WHERE COD_EMPR = :P_COD_EMPR")};
    runForCodes(Scratch, query, Company, codes, [this](SClientDataSet& ds) {
        m_motives.insert(ds.Fields(0)->AsString(), ds.Fields(1)->AsString());
    });
}

void TNameCache::GatherGroups(SClientDataSet& Scratch, int Company, const QList<int>& Codes)
{
    forCompany(Company);
    const QList<int> codes = distinct(Codes);
    for (int code : codes)
        m_groups.insert(code, std::nullopt);
    const TCodeQuery query{
        QStringLiteral("SELECT COD_GPRO, NOM_GPRO FROM NM_GPROT WHERE COD_EMPR = :P_COD_EMPR AND COD_GPRO IN (%1)"),
        QStringLiteral("SELECT COD_GPRO, NOM_GPRO FROM NM_GPROT WHERE COD_EMPR = :P_COD_EMPR")};
    runForCodes(Scratch, query, Company, codes, [this](SClientDataSet& ds) {
        m_groups.insert(ds.Fields(0)->AsInteger(), ds.Fields(1)->AsString());
    });
}

void TNameCache::GatherOfParameters(SClientDataSet& Scratch, int Company)
{
    forCompany(Company);
    const auto run = [&Scratch, Company](const QString& text, const auto& read) {
        Scratch.Close();
        Scratch.SetCommandText(text);
        Scratch.Params().ParamByName(QStringLiteral("P_COD_EMPR"))->SetAsSmallInt(Company);
        Scratch.Open();
        const auto close = qScopeGuard([&Scratch] { Scratch.Close(); });
        for (Scratch.First(); !Scratch.Eof(); Scratch.Next())
            read(Scratch);
    };
    // The joined code is null where the company has no such motive (group).
    run(QStringLiteral("SELECT L.COD_MDEJ, M.COD_MDEJ AS HALLADO, M.NOM_MDEJ FROM NM_LQMRE L "
                       "LEFT JOIN NM_MDEJA M ON M.COD_EMPR = L.COD_EMPR AND M.COD_MDEJ = L.COD_MDEJ "
                       "WHERE L.COD_EMPR = :P_COD_EMPR"),
        [this](SClientDataSet& ds) {
            m_motives.insert(ds.Fields(0)->AsString(),
                             ds.Fields(1)->IsNull() ? TEntry() : TEntry(ds.Fields(2)->AsString()));
        });
    run(QStringLiteral("SELECT DISTINCT L.COD_GPRO, G.COD_GPRO AS HALLADO, G.NOM_GPRO FROM NM_LQMRE L "
                       "LEFT JOIN NM_GPROT G ON G.COD_EMPR = L.COD_EMPR AND G.COD_GPRO = L.COD_GPRO "
                       "WHERE L.COD_EMPR = :P_COD_EMPR AND L.COD_GPRO IS NOT NULL"),
        [this](SClientDataSet& ds) {
            m_groups.insert(ds.Fields(0)->AsInteger(),
                            ds.Fields(1)->IsNull() ? TEntry() : TEntry(ds.Fields(2)->AsString()));
        });
}

const TNameCache::TEntry* TNameCache::Motive(int Company, const QString& Code) const
{
    if (Company != m_company)
        return nullptr;
    const auto it = m_motives.constFind(Code);
    return it == m_motives.constEnd() ? nullptr : &*it;
}

const TNameCache::TEntry* TNameCache::Group(int Company, int Code) const
{
    if (Company != m_company)
        return nullptr;
    const auto it = m_groups.constFind(Code);
    return it == m_groups.constEnd() ? nullptr : &*it;
}

void TNameCache::StoreMotive(int Company, const QString& Code, const TEntry& Name)
{
    forCompany(Company);
    m_motives.insert(Code, Name);
}

void TNameCache::StoreGroup(int Company, int Code, const TEntry& Name)
{
    forCompany(Company);
    m_groups.insert(Code, Name);
}

QStringList TNameCache::MotivesWithParameters(SClientDataSet& Scratch, int Company, const QStringList& Codes)
{
    QStringList held;
    const TCodeQuery query{
        QStringLiteral("SELECT COD_MDEJ FROM NM_LQMRE WHERE COD_EMPR = :P_COD_EMPR AND COD_MDEJ IN (%1)"),
        QStringLiteral("SELECT COD_MDEJ FROM NM_LQMRE WHERE COD_EMPR = :P_COD_EMPR")};
    runForCodes(Scratch, query, Company, distinct(Codes),
                [&held](SClientDataSet& ds) { held.append(ds.Fields(0)->AsString()); });
    return held;
}
