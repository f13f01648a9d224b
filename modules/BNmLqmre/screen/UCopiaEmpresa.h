#pragma once
// Copying the settlement parameters of one company to another: what the copy would do to
// the target motive by motive, and the copy of the rows the person ticks, through the
// maintenance form's main dataset and its record rules, in one server transaction.
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QString>
#include <QVariant>

class TCustomRemoteServer;
class TDataSet;
class TfrmFormaMaestro;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;

// One field the copy writes: its display label, the target's value and the source's.
struct TCopyField {
    QString FieldName;
    QString Label;
    QVariant Target;
    QVariant Source;
};

// What copying one motive does to the target company.
struct TCopyRow {
    enum Kind {
        Gain,      // only the source has parameters for it: a new row
        Change,    // both have them and they differ: the target's row takes the source's values
        Lose,      // only the target has them: ticked, the target's row is deleted
        Same,      // both have the same values
        Skipped,   // the target company cannot take it (see Reason)
    };
    Kind Type = Same;
    QString Motive;
    QString Name;                // the motive's name, the target's when it has the motive
    QList<TCopyField> Fields;    // Gain: every field copied; Change: the differing ones
    QString Reason;              // Skipped: why; Lose: what the row is
};

// The differences between the parameter rows of company Source and those of the current
// company, the target (TargetRows: all of its rows; the fields compared are their stored
// fields but the key and the audit stamp), ordered by motive. A motive the target company
// does not have, or a group of prototypes it does not have, makes a source row Skipped.
QList<TCopyRow> CopyDifferences(TCustomRemoteServer* Server, int Source, TDataSet& TargetRows);
// The same differences between the current company's rows (CurrentRows: all of them) and
// the company's rows as they stood at Moment (the history's as-of view): what restoring
// them to that moment does. A row only the company has now is Lose, one it had then and
// no longer has is Gain.
QList<TCopyRow> RestoreDifferences(TCustomRemoteServer* Server, const QDateTime& Moment, TDataSet& CurrentRows);

// Copies Rows (Gain, Change and Lose; others are ignored) to the current company through
// the form's main dataset: each row is appended, edited or deleted there, so that its
// record rules run (defaults, audit stamp, duplicate check), and all of them go to the
// server in one ApplyUpdates that keeps all or none. First checks again that the target
// still has the motives and groups the rows need. Any refusal raises its message and
// leaves the target and the dataset as they were; after a copy the dataset is refreshed.
// NothingDone ends the messages of those refusals.
void CopyRows(TfrmFormaMaestro& Form, const QList<TCopyRow>& Rows,
              const QString& NothingDone = QStringLiteral("No se copió nada."));

// "Copiar parámetros de otra empresa": the source company chosen among the form's
// companies (the current one, the target, left out), the differences with a tick for
// each row that can be copied (Space toggles; gains and changes start ticked, losses
// not), and "Copiar", which copies the ticked rows and closes. A refusal is shown, the
// dialog stays open and shows the differences as they are now.
//
// Given a moment, the same window restores instead: "Restaurar parámetros al" that moment,
// no source to choose, the differences with the company's rows as they stood then, every
// row that can be restored ticked (losses too), and "Restaurar", which writes the ticked
// rows through the record rules in one transaction, as ordinary changes in the history.
class TCopiaEmpresaDialog : public QDialog {
    Q_OBJECT

public:
    explicit TCopiaEmpresaDialog(TfrmFormaMaestro& Form, QWidget* Parent = nullptr);
    TCopiaEmpresaDialog(TfrmFormaMaestro& Form, const QDateTime& Moment, QWidget* Parent = nullptr);

    // The source company chosen; 0 when there is none to choose.
    int Source() const;
    // The rows shown, and those ticked.
    const QList<TCopyRow>& Rows() const { return m_rows; }
    QList<TCopyRow> Ticked() const;

    void accept() override;

private:
    void ShowDifferences();
    void ShowDetail();
    void UpdateButton();

    void build();
    bool restoring() const { return m_moment.isValid(); }

    TfrmFormaMaestro& m_form;
    QDateTime m_moment;   // restoring to it; invalid for a copy
    QList<TCopyRow> m_rows;
    QComboBox* m_source = nullptr;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_detail = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_copy = nullptr;
};
