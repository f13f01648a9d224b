#pragma once
// Datasets for the db tests: in-memory client datasets, and a recorder of event names.
#include "DBClient.h"

#include <QStringList>
#include <memory>

// A client dataset that, on Open, takes its rows from a list instead of a provider, so
// that opening a dataset with rows can be watched. Everything else is the real class.
class TTstPresetDataSet : public TClientDataSet {
public:
    using TClientDataSet::TClientDataSet;
    std::vector<TRow> preset;

protected:
    void InternalOpen() override { SetRows(preset); }
};

namespace dbtest {

struct Freer {
    void operator()(TComponent* component) const { component->Free(); }
};
template <class T> using Owned = std::unique_ptr<T, Freer>;

inline TField* addField(TDataSet* ds, TField* field, const QString& name, int size = 0)
{
    field->SetFieldName(name);
    if (size > 0)
        field->SetSize(size);
    field->SetDataSet(ds);
    return field;
}

// ID integer, NAME text of 10, on the dataset's owner.
template <class T> void addPeopleFields(T* ds)
{
    addField(ds, new TIntegerField(ds->Owner()), QStringLiteral("ID"));
    addField(ds, new TStringField(ds->Owner()), QStringLiteral("NAME"), 10);
}

// Rows appended, posted and merged, so they count as fetched; the first row is current.
inline void fill(TClientDataSet* ds, const QList<std::pair<int, QString>>& rows)
{
    for (const auto& [id, name] : rows) {
        ds->Append();
        ds->FieldByName(QStringLiteral("ID"))->SetAsInteger(id);
        ds->FieldByName(QStringLiteral("NAME"))->SetAsString(name);
        ds->Post();
    }
    ds->MergeChangeLog();
    ds->First();
}

// An open in-memory dataset of people 1 Ana, 2 Beto, 3 Carla.
inline TClientDataSet* people(TComponent* owner, const QString& name = QStringLiteral("People"))
{
    auto* ds = new TClientDataSet(owner);
    ds->SetName(name);
    addPeopleFields(ds);
    ds->CreateDataSet();
    fill(ds, {{1, QStringLiteral("Ana")}, {2, QStringLiteral("Beto")}, {3, QStringLiteral("Carla")}});
    return ds;
}

// Binds every dataset event to a handler that appends its name to log.
inline void recordEvents(TDataSet* ds, QStringList* log)
{
    auto note = [log](const char* name) { return [log, name](TDataSet*) { log->append(QString::fromLatin1(name)); }; };
    ds->BeforeOpen = note("BeforeOpen");
    ds->AfterOpen = note("AfterOpen");
    ds->BeforeClose = note("BeforeClose");
    ds->AfterClose = note("AfterClose");
    ds->BeforeInsert = note("BeforeInsert");
    ds->AfterInsert = note("AfterInsert");
    ds->BeforeEdit = note("BeforeEdit");
    ds->AfterEdit = note("AfterEdit");
    ds->BeforePost = note("BeforePost");
    ds->AfterPost = note("AfterPost");
    ds->BeforeCancel = note("BeforeCancel");
    ds->AfterCancel = note("AfterCancel");
    ds->BeforeDelete = note("BeforeDelete");
    ds->AfterDelete = note("AfterDelete");
    ds->BeforeScroll = note("BeforeScroll");
    ds->AfterScroll = note("AfterScroll");
    ds->OnNewRecord = note("OnNewRecord");
    ds->OnPostError = [log](TDataSet*, EDatabaseError*, TDataAction&) { log->append(QStringLiteral("OnPostError")); };
}

} // namespace dbtest
