#pragma once
// The derived names of the parameter rows, the motive's and the prototype group's, for
// one company: gathered in bulk from the server for the codes a run will need, and asked
// code by code by the calculated fields, the import and the copy. A name is the one its
// code had when it was gathered; a code not gathered is for the caller to look up alone
// (and to store here).
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class SClientDataSet;

class TNameCache {
public:
    // What the cache knows of a code: nothing (null), or whether the company has it and
    // its name.
    using TEntry = std::optional<QString>;

    void Clear();
    int Company() const { return m_company; }

    // Gathers the names of these codes of the company through the scratch dataset (a
    // provider that runs the command texts it is given), in one statement: the codes
    // bound as values up to a few hundred of them, else the company's names as a whole,
    // of which those of these codes are kept. Names of another company are forgotten
    // first. A code the company has no motive (group) for is remembered as having none.
    void GatherMotives(SClientDataSet& Scratch, int Company, const QStringList& Codes);
    void GatherGroups(SClientDataSet& Scratch, int Company, const QList<int>& Codes);
    // Gathers, in one statement each, the names of every motive and group the company's
    // parameter rows name (a join of the parameter table with the names' tables): for a
    // run over many of the company's rows, whatever their number.
    void GatherOfParameters(SClientDataSet& Scratch, int Company);

    const TEntry* Motive(int Company, const QString& Code) const;
    const TEntry* Group(int Company, int Code) const;
    void StoreMotive(int Company, const QString& Code, const TEntry& Name);
    void StoreGroup(int Company, int Code, const TEntry& Name);

    // Of these codes, those the company's parameter table holds, in one statement (as the
    // names are gathered): the duplicate check of a whole file's new rows at once.
    static QStringList MotivesWithParameters(SClientDataSet& Scratch, int Company, const QStringList& Codes);

private:
    void forCompany(int company);

    int m_company = -1;
    QHash<QString, TEntry> m_motives;
    QHash<int, TEntry> m_groups;
};
