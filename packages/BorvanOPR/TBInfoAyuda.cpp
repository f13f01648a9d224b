#include "TBInfoAyuda.h"

#include "ClassRegistry.h"
#include "Events.h"
#include "Fields.h"
#include "Forms.h"
#include "StdCtrls.h"

namespace {

const TRegistration registration([] { RegisterClass<TBInfoAyuda>(); });

// Never destroyed: the opener's code may live in a library that unloads first.
TProgramOpener& opener()
{
    static auto* value = new TProgramOpener;
    return *value;
}

} // namespace

TBInfoAyuda::TBInfoAyuda(TComponent* AOwner)
    : TComponent(AOwner)
{
}

TBInfoAyuda::Entry* TBInfoAyuda::entryFor(const TLabel* label)
{
    for (Entry& e : m_entries)
        if (e.Label == label)
            return &e;
    m_entries.push_back({const_cast<TLabel*>(label), {}, {}, {}});
    return &m_entries.back();
}

void TBInfoAyuda::AsignarEventosMouseDown(const QList<TLabel*>& Labels, const QVariantList& Locations)
{
    for (qsizetype i = 0; i < Labels.size(); ++i) {
        TLabel* label = Labels.at(i);
        if (!label)
            continue;
        Entry* entry = entryFor(label);
        entry->Location = i < Locations.size() ? Locations.at(i).toString() : QString();
        label->OnMouseDown = [this, label](TObject*, Qt::MouseButton button, Qt::KeyboardModifiers, int, int) {
            if (button == Qt::LeftButton)
                Open(label);
        };
        if (label->Widget())
            label->Widget()->setCursor(entry->Location.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    }
}

void TBInfoAyuda::CrearLlavesInformacion(const QString& Key, const QString& FieldName, TLabel* Label)
{
    Entry* entry = entryFor(Label);
    entry->Key = Key;
    entry->FieldName = FieldName;
}

QString TBInfoAyuda::LocationOf(const TLabel* Label) const
{
    for (const Entry& e : m_entries)
        if (e.Label == Label)
            return e.Location;
    return {};
}

void TBInfoAyuda::Open(TLabel* Label)
{
    const Entry* entry = entryFor(Label);
    if (entry->Location.isEmpty())
        return;
    QString value;
    if (m_dataSource && m_dataSource->DataSet() && m_dataSource->DataSet()->Active() && !entry->FieldName.isEmpty())
        if (TField* field = m_dataSource->DataSet()->FindField(entry->FieldName))
            value = field->AsString();
    if (opener()) {
        opener()(entry->Location, entry->Key, value);
        return;
    }
    ShowMessage(QStringLiteral("Programa: %1\n%2 = %3").arg(entry->Location, entry->Key, value));
}

void TBInfoAyuda::SetProgramOpener(TProgramOpener value)
{
    opener() = std::move(value);
}
