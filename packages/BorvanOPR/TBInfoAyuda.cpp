/*
 * Keeps one entry per label with the location it opens and the key and field it opens on, and
 * turns a left press into a request to the program opener. The two setup methods fill different
 * parts of the same entry, so they can be called in either order. Open reads the entry and the
 * data source's current row at the moment of the press, so the value sent is the one then on the
 * row.
 */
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

// Finds the label's entry or adds an empty one. The pointer is good only until another entry is
// added, since the vector may then move its elements.
TBInfoAyuda::Entry* TBInfoAyuda::entryFor(const TLabel* label)
{
    for (Entry& e : m_entries)
        if (e.Label == label)
            return &e;
    m_entries.push_back({const_cast<TLabel*>(label), {}, {}, {}});
    return &m_entries.back();
}

// Calling it again replaces location, handler, cursor and hint but leaves the key and field alone.
// With three labels and two locations the third gets an empty location, so Open returns at once
// for it.
void TBInfoAyuda::AsignarEventosMouseDown(const QList<TLabel*>& Labels, const QVariantList& Locations)
{
    for (qsizetype i = 0; i < Labels.size(); ++i) {
        TLabel* label = Labels.at(i);
        if (!label)
            continue;
        Entry* entry = entryFor(label);
        entry->Location = i < Locations.size() ? Locations.at(i).toString() : QString();
        // Captures the label, not the entry, whose address may change as others are added; Open
        // looks it up again.
        label->OnMouseDown = [this, label](TObject*, Qt::MouseButton button, Qt::KeyboardModifiers, int, int) {
            if (button == Qt::LeftButton)
                Open(label);
        };
        if (label->Widget())
            label->Widget()->setCursor(entry->Location.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
        const bool opens = !entry->Location.isEmpty();
        label->SetHint(opens ? QStringLiteral("Abrir %1 (%2)").arg(label->Caption().trimmed(), ProgramOf(entry->Location))
                             : QString());
        label->SetShowHint(opens);
    }
}

void TBInfoAyuda::CrearLlavesInformacion(const QString& Key, const QString& FieldName, TLabel* Label)
{
    Entry* entry = entryFor(Label);
    entry->Key = Key;
    entry->FieldName = FieldName;
}

TLabel* TBInfoAyuda::LabelOfField(const QString& FieldName) const
{
    // An empty name is refused because entries without a field would match it. When several labels
    // share a field, the first one entered wins.
    for (const Entry& e : m_entries)
        if (e.Label && !FieldName.isEmpty() && e.FieldName.compare(FieldName, Qt::CaseInsensitive) == 0)
            return e.Label;
    return nullptr;
}

QString TBInfoAyuda::LocationOf(const TLabel* Label) const
{
    for (const Entry& e : m_entries)
        if (e.Label == Label)
            return e.Location;
    return {};
}

QString TBInfoAyuda::ProgramOf(const QString& Location)
{
    // For "dir/libAbc.so" the steps give "libAbc.so", "libAbc" and "Abc". Without a slash
    // lastIndexOf gives -1, so the cut starts at 0 and keeps the whole name; a bare "lib" also
    // stays.
    QString name = Location.trimmed();
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.endsWith(QLatin1String(".so"), Qt::CaseInsensitive))
        name.chop(3);
    if (name.startsWith(QLatin1String("lib")) && name.size() > 3)
        name.remove(0, 3);
    return name;
}

void TBInfoAyuda::Open(TLabel* Label)
{
    const Entry* entry = entryFor(Label);
    if (entry->Location.isEmpty())
        return;
    TShellProgramRequest request;
    request.Location = entry->Location;
    request.Program = ProgramOf(entry->Location);
    request.Title = Label ? Label->Caption().trimmed() : QString();
    request.Key = entry->Key;
    request.Company = QString::number(Application->Tag());
    // With no open dataset, or no such field in it, the request still goes out, without a value
    // from the row.
    if (m_dataSource && m_dataSource->DataSet() && m_dataSource->DataSet()->Active() && !entry->FieldName.isEmpty())
        if (TField* field = m_dataSource->DataSet()->FindField(entry->FieldName))
            request.Value = field->AsString();

    // A set opener goes before the shell's. Working on a copy keeps the function alive even if
    // SetProgramOpener is called while it runs.
    const TProgramOpener open = opener() ? opener() : ShellProgramOpener();
    QString error;
    if (!open)
        error = ProgramNotInstalledMessage(request.Program, request.Title);
    else if (!open(request, &error) && error.isEmpty())
        error = ProgramNotInstalledMessage(request.Program, request.Title);
    // An opener's own message is preferred to the general one, and any text it leaves is thrown
    // even when it returned true.
    if (!error.isEmpty())
        throw Exception(error);
}

void TBInfoAyuda::SetProgramOpener(TProgramOpener value)
{
    opener() = std::move(value);
}
