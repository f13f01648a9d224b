#pragma once
// The drill-down component: labels of a form that open a sibling program, each with the
// program's location and the key (a field of the form's current row) it opens on.
#include "borvanopr_export.h"

#include "Classes.h"
#include "DB.h"
#include "ShellServices.h"

#include <QPointer>
#include <QVariantList>
#include <functional>
#include <vector>

class TLabel;

// Opens a sibling program on a key's value; normally the shell's (ShellProgramOpener).
using TProgramOpener = TShellProgramOpener;

class BORVANOPR_EXPORT TBInfoAyuda : public TComponent {
    Q_OBJECT
    Q_PROPERTY(TDataSource* DataSource READ DataSource WRITE SetDataSource)

public:
    explicit TBInfoAyuda(TComponent* AOwner = nullptr);

    TDataSource* DataSource() const { return m_dataSource; }
    void SetDataSource(TDataSource* source) { m_dataSource = source; }

    // From now on a mouse press on label k opens location k; labels beyond the locations
    // get none. Replaces what an earlier call set.
    void AsignarEventosMouseDown(const QList<TLabel*>& Labels, const QVariantList& Locations);
    // Ties a label to a key name and to the field of the current row that gives its value.
    void CrearLlavesInformacion(const QString& Key, const QString& FieldName, TLabel* Label);

    // The label tied to a field of the row (CrearLlavesInformacion), or null: the keyboard
    // way to the drill-down of the control that shows that field.
    TLabel* LabelOfField(const QString& FieldName) const;
    // The location a label opens, empty when it has none.
    QString LocationOf(const TLabel* Label) const;
    // What a press on the label does: asks the shell to open its program on the key's
    // current value. A program the shell cannot open (or no shell at all) is an error
    // whose message says so.
    void Open(TLabel* Label);
    // The program a location names: "libBNmMdeja.so" and ".../libBNmMdeja.so" name BNmMdeja.
    static QString ProgramOf(const QString& Location);

    // Takes the place of the shell's opener while set (tests).
    static void SetProgramOpener(TProgramOpener opener);

private:
    struct Entry {
        QPointer<TLabel> Label;
        QString Location;
        QString Key;
        QString FieldName;
    };
    Entry* entryFor(const TLabel* label);

    QPointer<TDataSource> m_dataSource;
    std::vector<Entry> m_entries;
};
