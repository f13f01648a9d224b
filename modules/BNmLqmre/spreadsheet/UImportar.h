#pragma once
// The parameter table as a spreadsheet: the export of the current company's rows, and
// the import of an XLSX or CSV file whose rows pass through the form's record rules and
// are saved all together or not at all.
#include "SheetReader.h"

#include <QDialog>
#include <functional>

class TFrmNmLqmre;
class QLabel;
class QPushButton;
class QTableWidget;

// Writes the current company's parameter rows, ordered by motive, to an XLSX file (a
// CSV file when the name ends in ".csv"): the fields' display labels as headings, one
// row per parameter row, the S/N and type letters as stored, the motive and group names
// beside their codes and the audit stamp at the end. ImportarParametros reads it back.
void ExportarParametros(TFrmNmLqmre* Form, const QString& FileName);

struct TImportRefusal {
    int Line = 0;
    QString Motive;   // the motive as the file gives it
    QString Reason;
};

struct TImportCheck {
    QString FileName;
    int Rows = 0;       // data rows read
    int Accepted = 0;   // rows posted to the main dataset, waiting in its change log
    QList<TImportRefusal> Refused;
    bool Stopped = false;   // the person stopped the check before the last row
};

// Passes each row of the table through the record rules of the form's main dataset: a
// new row (the data module's defaults and audit stamp), each cell written to the field
// its heading names (the field's own conversion and validation, the values the form's
// controls allow, the motive and the prototype group looked up as the form looks them
// up), then Post (the duplicate check against the table). A motive repeated in the file
// is refused at its later lines. Accepted rows stay posted in the change log; refused
// rows are cancelled and listed with their line and reason. Progress gets the rows done
// and the total, and stops the check by returning false. Must run with the form's saves
// held (TfrmFormaMaestro::ApplyAsOne). Headings that name no field, a repeated heading
// or a missing motive column are an Exception before any row is touched.
TImportCheck CheckImportRows(TFrmNmLqmre* Form, const TSheetTable& Table,
                             const std::function<bool(int Done, int Total)>& Progress = {});

// The form's import command on a chosen file: refused while the form has unsaved
// changes; reads the file, checks its rows with a progress window, shows the result and
// saves every accepted row in one ApplyUpdates with no error allowed, or nothing when the
// person cancels or the server refuses any row. Returns the rows saved.
int ImportarParametros(TFrmNmLqmre* Form, const QString& FileName);

// The result of the check before anything is saved: how many rows will be saved and every
// refused row with its line and reason. Enter saves (when there is a row to save), Esc
// cancels.
class TImportarDialog : public QDialog {
    Q_OBJECT

public:
    explicit TImportarDialog(const TImportCheck& Check, QWidget* Parent = nullptr);

private:
    QLabel* m_summary = nullptr;
    QTableWidget* m_refused = nullptr;
    QPushButton* m_save = nullptr;
};
