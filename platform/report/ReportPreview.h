#pragma once
// The preview window of a prepared report: one page at a time at a zoom (1.0 shows the
// page at its real size on the screen), page navigation, print, save and open prepared
// pages, and export to PDF. The pages cannot be edited.
#include "report_export.h"

#include "PreparedReport.h"

#include <QWidget>

class QAction;
class QLabel;
class QScrollArea;
class TPreviewPage;

class REPORT_EXPORT TReportPreview : public QWidget {
    Q_OBJECT

public:
    explicit TReportPreview(QWidget* parent = nullptr);
    ~TReportPreview() override;

    void SetReport(const TPreparedReport& report);
    const TPreparedReport& Report() const { return m_report; }

    int PageCount() const { return int(m_report.Pages.size()); }
    int CurrentPage() const { return m_page; }   // from 0
    void SetCurrentPage(int page);
    void FirstPage() { SetCurrentPage(0); }
    void PriorPage() { SetCurrentPage(m_page - 1); }
    void NextPage() { SetCurrentPage(m_page + 1); }
    void LastPage() { SetCurrentPage(PageCount() - 1); }

    double Zoom() const { return m_zoom; }
    void SetZoom(double zoom);

    void SavePrepared(const QString& fileName) const;
    void OpenPrepared(const QString& fileName);
    void ExportPdf(const QString& fileName) const;

    // The toolbar's commands, for whoever adds them to a menu or tests them.
    QAction* PrintAction() const { return m_print; }
    QAction* SaveAction() const { return m_save; }
    QAction* OpenAction() const { return m_open; }
    QAction* PdfAction() const { return m_pdf; }

signals:
    void CurrentPageChanged(int page);

private:
    void UpdateState();
    void PrintWithDialog();

    TPreparedReport m_report;
    int m_page = 0;
    double m_zoom = 1.0;
    TPreviewPage* m_view = nullptr;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_status = nullptr;
    QAction *m_first = nullptr, *m_prior = nullptr, *m_next = nullptr, *m_last = nullptr;
    QAction *m_zoomIn = nullptr, *m_zoomOut = nullptr, *m_zoom100 = nullptr;
    QAction *m_print = nullptr, *m_save = nullptr, *m_open = nullptr, *m_pdf = nullptr;
};
