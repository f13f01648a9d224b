#pragma once
// The report engine: a layout, the datasets it reads under their aliases, a variable
// provider and per-band handlers. Prepare runs the bands once and leaves the page model
// in Prepared(); painting, printing and exporting read that model.
//
// Texts hold expressions in brackets:
//   [Dataset."FIELD"] or [Dataset.FIELD]  a field of the dataset's current row
//                                         (empty while the dataset is closed or empty)
//   [Page]                                the page number, from 1
//   [Date], [Time]                        the run's date and time in the short date and
//                                         long time formats of FormatSettings()
//   [Line]                                master rows printed so far in the run (in a
//                                         summary: all of them)
//   [name]                                a variable: one set by a handler in this run, or
//                                         one declared in the layout, answered by OnGetValue
// Anything else in brackets is an EReportError naming it.
//
// A band's OnBeforePrint names a handler, looked up first among those given to
// SetHandler, then in the owner's handler table (THandlers<C>().add(name, &C::method)
// with a method void(TReport* Sender, const TReportBand& Band)). A name found nowhere,
// or found with another signature, stops Prepare before anything is printed.
#include "report_export.h"

#include "Classes.h"
#include "PreparedReport.h"
#include "ReportLayout.h"

#include <QDateTime>
#include <functional>
#include <memory>

class TDataSet;
class TReport;
struct TReportPrivate;

using TReportGetValueEvent = std::function<void(const QString& VarName, QVariant& Value)>;
using TReportBandEvent = std::function<void(TReport* Sender, const TReportBand& Band)>;

class REPORT_EXPORT TReport : public TComponent {
    Q_OBJECT

public:
    explicit TReport(TComponent* AOwner = nullptr);
    ~TReport() override;

    const TReportLayout& Layout() const;
    void SetLayout(const TReportLayout& layout);
    void LoadLayout(const QString& path);

    // The dataset a layout reads under alias; a master band runs over it from its first
    // row to its last, without closing it, and leaves it on the row it was on, also when
    // the run fails (the run's error is the one raised).
    void SetDataSet(const QString& alias, TDataSet* dataSet);
    void SetHandler(const QString& name, TReportBandEvent handler);
    // Where handler names not given to SetHandler are looked up; the owner by default.
    void SetHandlerOwner(QObject* owner);

    TReportGetValueEvent OnGetValue;
    // Told how far a run is, every so many master rows: rows done and rows in all. Its
    // answer false cancels the run, which then ends in EAbort with the dataset put back.
    std::function<bool(int Done, int Total)> OnProgress;
    // Told as a run starts, before it reads any row: where what the rows' handlers and
    // calculated fields would ask row by row is gathered at once. An error stops the run
    // before it discards the earlier one.
    std::function<void(TReport* Sender)> OnBeforePrepare;

    // Discards any earlier run and prepares the pages anew.
    void Prepare();
    const TPreparedReport& Prepared() const;
    // The clock of the next runs; the current time when not set.
    void SetRunTime(const QDateTime& when);

    // For handlers, while Prepare runs. Variables and object texts set here last for the
    // rest of the run; the next run starts from the layout again.
    void SetVariable(const QString& name, const QVariant& value);
    QVariant Variable(const QString& name) const;
    void SetObjectText(const QString& objectName, const QString& text);
    int PageNo() const;
    int Line() const;

private:
    std::unique_ptr<TReportPrivate> d;
};
