/*
 * Ties a modal progress dialog to a report's runs through its OnProgress callback, whose result
 * tells the run whether to go on.
 */
#include "ReportProgress.h"

#include "Report.h"

#include <QProgressDialog>

TReportProgress::TReportProgress(TReport& report, QWidget* parent, const QString& text)
    : m_report(&report), m_dialog(std::make_unique<QProgressDialog>(text, QStringLiteral("Cancelar"), 0, 0, parent))
{
    m_dialog->setWindowTitle(QStringLiteral("Listado"));
    m_dialog->setWindowModality(Qt::WindowModal);
    // Short runs show nothing.
    m_dialog->setMinimumDuration(400);
    // Otherwise the dialog would reset and hide itself on reaching its maximum.
    m_dialog->setAutoReset(false);
    m_dialog->setAutoClose(false);
    m_dialog->setValue(0);
    QProgressDialog* dialog = m_dialog.get();
    report.OnProgress = [dialog](int done, int total) {
        if (dialog->maximum() != total)
            dialog->setMaximum(total);
        // A modal progress window turns the event loop as its value moves.
        dialog->setValue(done);
        return !dialog->wasCanceled();
    };
}

// The callback holds a bare pointer to the dialog, so it is removed before the dialog is
// destroyed. m_report is null if the report went first.
TReportProgress::~TReportProgress()
{
    if (m_report)
        m_report->OnProgress = nullptr;
    m_dialog->hide();
}

QProgressDialog* TReportProgress::Dialog() const
{
    return m_dialog.get();
}
