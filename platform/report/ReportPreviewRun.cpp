// The preview of a report still being prepared: its pages shown as they come, the run's
// progress and a Cancelar button, and the window that runs it.
#include "ReportPreview.h"

#include "Report.h"
#include "ReportExport.h"
#include "ReportPreview_p.h"

#include "Forms.h"
#include "SysUtils.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// How often, at most, the preview takes the pages prepared so far.
constexpr int kPagesEveryMs = 150;

} // namespace

QWidget* CreatePreparingBar(TReportPreview* preview, TReportPreviewPrivate& d)
{
    d.preparingBar = new QWidget(preview);
    auto* layout = new QHBoxLayout(d.preparingBar);
    layout->setContentsMargins(6, 2, 6, 2);
    d.preparingText = new QLabel(d.preparingBar);
    layout->addWidget(d.preparingText);
    d.preparingProgress = new QProgressBar(d.preparingBar);
    d.preparingProgress->setTextVisible(false);
    d.preparingProgress->setMaximumHeight(14);
    layout->addWidget(d.preparingProgress, 1);
    d.cancel = new QPushButton(QStringLiteral("Cancelar"), d.preparingBar);
    d.cancel->setToolTip(QStringLiteral("Deja de preparar el listado y cierra la vista preliminar"));
    layout->addWidget(d.cancel);
    QObject::connect(d.cancel, &QPushButton::clicked, preview, &TReportPreview::CancelRequested);
    d.preparingBar->hide();
    return d.preparingBar;
}

bool TReportPreview::Preparing() const
{
    return d->preparing;
}

void TReportPreview::ShowPreparing(const TPreparedReport& pagesSoFar, int rowsDone, int rowsTotal)
{
    d->preparing = true;
    d->preparingText->setText(QStringLiteral("Preparando el listado: %1 de %2 registros, %3 páginas")
                                  .arg(rowsDone)
                                  .arg(rowsTotal)
                                  .arg(pagesSoFar.Pages.size()));
    d->preparingProgress->setRange(0, std::max(1, rowsTotal));
    d->preparingProgress->setValue(std::min(rowsDone, std::max(1, rowsTotal)));
    d->preparingBar->show();
    keepPlace(pagesSoFar);
}

void TReportPreview::ShowPrepared(const TPreparedReport& report)
{
    d->preparing = false;
    d->preparingBar->hide();
    keepPlace(report);
}

// Takes the pages without moving the person: the same page, zoom and search, the hits
// found again over what is there now.
void TReportPreview::keepPlace(const TPreparedReport& report)
{
    const bool first = PageCount() == 0;
    const int before = PageCount();
    d->report = report;
    const int count = PageCount();
    {
        const QSignalBlocker blocker(d->outline);
        if (count < before)
            d->outline->clear();
        for (int p = int(d->outline->count()); p < count; ++p)
            d->outline->addItem(QStringLiteral("Página %1").arg(p + 1));
    }
    d->page = std::clamp(d->page, 0, std::max(0, count - 1));
    if (!d->searched.isEmpty()) {
        d->hits = FindHits(d->report, d->searched);
        d->hit = d->hits.isEmpty() ? -1 : std::clamp(d->hit, 0, int(d->hits.size()) - 1);
    }
    if (first)
        d->Refit();
    d->UpdateState();
    if (first && count > 0)
        emit CurrentPageChanged(d->page);
}

bool PreviewWhilePreparing(TReport& report, const std::function<bool()>& prepare, QWidget* parent,
                           const std::function<void(QWidget& window, TReportPreview& preview)>& setUp)
{
    // On the heap and watched: whatever happens to the parent while the window is open,
    // the window is deleted once.
    QPointer<QDialog> window = new QDialog(parent);
    window->setWindowTitle(QStringLiteral("Vista preliminar"));
    window->resize(1100, 800);
    window->setWindowModality(Qt::ApplicationModal);
    auto* preview = new TReportPreview(window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(preview);
    // Set up once the run has begun, right before anything shows: what it reads (a title
    // the run's first handler gives, say) is there by then.
    bool setUpDone = false;
    const auto ready = [&] {
        if (!setUpDone && setUp)
            setUp(*window, *preview);
        setUpDone = true;
    };
    struct TDeleteWindow {
        QPointer<QDialog>& window;
        ~TDeleteWindow() { delete window.data(); }
    } deleteWindow{window};

    bool closed = false;
    QObject::connect(window, &QDialog::finished, window, [&closed] { closed = true; });
    QObject::connect(preview, &TReportPreview::CancelRequested, window, &QDialog::reject);

    QElapsedTimer sincePages;
    const std::function<bool(int, int)> previous = report.OnProgress;
    struct TRestore {
        TReport& report;
        std::function<bool(int, int)> previous;
        ~TRestore() { report.OnProgress = previous; }
    } restore{report, previous};
    report.OnProgress = [&](int done, int total) {
        if (closed || !window)
            return false;
        const qsizetype pages = report.Prepared().Pages.size();
        if (pages > 0 && (!window->isVisible() || sincePages.elapsed() >= kPagesEveryMs)) {
            ready();
            preview->ShowPreparing(report.Prepared(), done, total);
            if (!window->isVisible()) {
                window->show();
                // The keyboard starts on the pages, where the page keys and the scrolling work.
                preview->setFocus();
            }
            sincePages.restart();
        }
        // The window answers the person while the rest of the pages are laid out.
        if (window->isVisible())
            QApplication::processEvents();
        return !closed && window;
    };

    try {
        if (!prepare())
            return false;
    } catch (const EAbort&) {
        if (closed || !window)
            return true;
        throw;
    }
    if (!window || closed)
        return true;
    report.OnProgress = previous;
    ready();
    preview->ShowPrepared(report.Prepared());
    window->exec();
    return true;
}
