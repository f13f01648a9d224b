#pragma once
// A progress window with a cancel button for a report being prepared: it shows once the
// run takes a moment, keeps the window responsive, and a press on Cancelar stops the run
// (which then ends in EAbort, a silent stop).
#include "report_export.h"

#include <QPointer>
#include <QString>
#include <memory>

class QProgressDialog;
class QWidget;
class TReport;

class REPORT_EXPORT TReportProgress {
public:
    // From now until this object goes, the report's runs show their progress over parent.
    TReportProgress(TReport& report, QWidget* parent, const QString& text = QStringLiteral("Preparando el listado..."));
    ~TReportProgress();
    TReportProgress(const TReportProgress&) = delete;
    TReportProgress& operator=(const TReportProgress&) = delete;

    QProgressDialog* Dialog() const;

private:
    QPointer<TReport> m_report;
    std::unique_ptr<QProgressDialog> m_dialog;
};
