#pragma once
// The preview window of a prepared report: one page at a time at a zoom (1.0 shows the
// page at its real size on the screen), fitted to the width or the whole page if asked;
// page navigation and an outline of the pages; find text over every page with the hits
// marked; page set-up and print with the range and copies the person picks; save and
// open prepared pages; export in every registered format. The pages cannot be edited.
//
// Every command the person starts runs guarded: an error shows its message and the
// preview stays as it was. The methods below throw instead, for callers and tests.
#include "report_export.h"

#include "PreparedReport.h"

#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QPrinter;
class TReport;
struct TReportPreviewPrivate;

// A place where the searched text occurs: line Line of text Text on page Page (all from
// 0), characters [From, From + Length) of that line.
struct TReportHit {
    int Page = 0, Text = 0, Line = 0, From = 0, Length = 0;
    bool operator==(const TReportHit&) const = default;
};

class REPORT_EXPORT TReportPreview : public QWidget {
    Q_OBJECT

public:
    explicit TReportPreview(QWidget* parent = nullptr);
    ~TReportPreview() override;

    void SetReport(const TPreparedReport& report);
    const TPreparedReport& Report() const;

    // While the report is still being prepared: the pages so far, shown where the person is
    // (page, zoom, search), with how far the run is (rows done of total) and a Cancelar
    // button in a line under the tools; print, page set-up, save, open and export wait for
    // the end. ShowPrepared gives the whole report, still where the person is.
    void ShowPreparing(const TPreparedReport& pagesSoFar, int rowsDone, int rowsTotal);
    void ShowPrepared(const TPreparedReport& report);
    bool Preparing() const;

    // The report's title: the print job's name, the documents' title and the name offered
    // when saving. The window's title while none is set.
    QString Title() const;
    void SetTitle(const QString& title);

    int PageCount() const;
    int CurrentPage() const;   // from 0
    void SetCurrentPage(int page);
    void FirstPage() { SetCurrentPage(0); }
    void PriorPage() { SetCurrentPage(CurrentPage() - 1); }
    void NextPage() { SetCurrentPage(CurrentPage() + 1); }
    void LastPage() { SetCurrentPage(PageCount() - 1); }

    enum class TZoomMode { Fixed, PageWidth, WholePage };
    double Zoom() const;
    TZoomMode ZoomMode() const;
    void SetZoom(double zoom);   // a fixed zoom, 0.1 to 8
    // Fits the page's width, or the whole page, into the window, and keeps it fitted as
    // the window changes size.
    void ZoomToWidth();
    void ZoomToPage();

    // Finds text, case ignored, on every line of every page; returns the number of hits
    // and shows the first from the current page on. An empty text clears the search.
    int FindText(const QString& text);
    void FindNext();       // wraps to the first hit after the last
    void FindPrevious();
    const QList<TReportHit>& Hits() const;
    int CurrentHit() const;   // from 0; -1 without hits

    void SavePrepared(const QString& fileName) const;
    // Keeps the pages shown when the file cannot be read: "El archivo <name> no es un
    // listado preparado." for one that is not ours or is damaged.
    void OpenPrepared(const QString& fileName);
    void ExportPdf(const QString& fileName) const;
    // By the file's extension, through ReportExporters(); a format not offered is an error.
    void ExportTo(const QString& fileName) const;
    // The formats the export commands offer, by extension ("txt", "html", "csv"); an
    // empty list offers every registered one.
    void SetExportFormats(const QStringList& extensions);

    // The printer that page set-up and the print dialog set up, and printing on it: the
    // pages of its range (the current page included) and its copies.
    QPrinter& Printer();
    void PrintTo(QPrinter& printer) const;

    // The commands, for whoever adds them to a menu or tests them.
    QAction* PrintAction() const;
    QAction* PageSetupAction() const;
    QAction* SaveAction() const;
    QAction* OpenAction() const;
    QAction* ExportAction() const;   // every format, chosen in the file dialog
    QAction* PdfAction() const;      // PDF straight away
    QAction* FindAction() const;
    QAction* FindNextAction() const;
    QAction* FindPreviousAction() const;
    QAction* OutlineAction() const;  // shows or hides the outline of pages
    QAction* ZoomInAction() const;
    QAction* ZoomOutAction() const;
    QAction* ZoomWidthAction() const;
    QAction* ZoomPageAction() const;
    QAction* CloseAction() const;

signals:
    void CurrentPageChanged(int page);
    // Cancelar while the report is being prepared.
    void CancelRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keepPlace(const TPreparedReport& report);

    std::unique_ptr<TReportPreviewPrivate> d;
};

// Prepares a report with its pages in a preview window as they come: prepare runs the
// report (returning false when there is nothing to list, which opens no window); the
// window opens with the first pages while the rest are laid out, showing the run's
// progress and a Cancelar button, and stays open, modal, until the person closes it.
// Closing it or Cancelar while the report is being prepared stops the run, silently; any
// other error of the run closes the window and is raised. setUp gives the window its
// title, size and the preview its settings, once the run has begun and before anything
// shows. Returns whether there was a listing.
REPORT_EXPORT bool PreviewWhilePreparing(TReport& report, const std::function<bool()>& prepare, QWidget* parent,
                                         const std::function<void(QWidget& window, TReportPreview& preview)>& setUp = {});
