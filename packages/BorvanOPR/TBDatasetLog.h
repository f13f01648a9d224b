#pragma once
// The suite's dataset log: what the server keeps of every change to the rows of a client
// dataset whose provider keeps a history. It shows the history of the dataset's current row
// (who changed which field, when, from what to what; newest first) and the dataset's table
// as it stood at a moment the person gives; both read-only, both printable as a listing.
// The labels are the dataset's display labels. It reads through the dataset's own
// connection: DtsPHistoria and DtsPVigentes of the server's base module.
#include "borvanopr_export.h"

#include "Classes.h"

#include <QDateTime>
#include <QDialog>
#include <QPointer>
#include <optional>

class SClientDataSet;

// Asks for a moment, as "Parámetros vigentes al" does: a date and time (today, to its last
// second, unless the person changes it), the whole second counted. Nothing when the person
// cancels.
BORVANOPR_EXPORT std::optional<QDateTime> AskMoment(QWidget* Parent, const QString& Title, const QString& Label);

class BORVANOPR_EXPORT TBDatasetLog : public TComponent {
    Q_OBJECT

public:
    explicit TBDatasetLog(TComponent* AOwner = nullptr);

    // "Historial del registro": the changes of dataSet's current row, modal. A row not yet
    // saved has none: the person is told so.
    void ShowRowHistory(SClientDataSet* dataSet);
    // "Parámetros vigentes al": asks the moment (today, to its last second, unless the
    // person changes it), then shows dataSet's table as it stood then, modal; the rows of
    // the company the dataset is narrowed to, when it is.
    void ShowTableAsOf(SClientDataSet* dataSet);

    // The window shown while one is, else null.
    QDialog* Window() const { return m_window; }

private:
    QPointer<QDialog> m_window;
};
