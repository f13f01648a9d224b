#pragma once
// The preview's inner parts: the page as drawn on the screen and the window's state.
#include "ReportPreview.h"

#include <QPointer>
#include <QWidget>
#include <QPrinter>
#include <memory>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QLineEdit;
class QListWidget;
class QScrollArea;
class QSplitter;

// The page as it is drawn on the screen: white paper of the page's size at the zoom,
// with the hits of a search marked on it.
class TPreviewPage : public QWidget {
public:
    explicit TPreviewPage(TReportPreview* preview) : QWidget(nullptr), m_preview(preview) {}
    QSize sizeHint() const override;
    // Where a hit lies on the page, in mm from its top-left corner.
    static QRectF HitRect(const TPreparedReport& report, const TReportHit& hit);
    static QRectF HitRect(const TPreparedPage& page, const TReportHit& hit);
    double PixelsPerMm() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TReportPreview* m_preview;
};

// Every hit of text on every line of the report's pages, page by page from top to bottom
// and left to right.
QList<TReportHit> FindHits(const TPreparedReport& report, const QString& text);

struct TReportPreviewPrivate;
// The line under the tools that shows a run under way: text, progress and Cancelar.
QWidget* CreatePreparingBar(TReportPreview* preview, TReportPreviewPrivate& d);

struct TReportPreviewPrivate {
    TPreparedReport report;
    QString title;
    int page = 0;
    double zoom = 1.0;
    TReportPreview::TZoomMode zoomMode = TReportPreview::TZoomMode::Fixed;
    QString searched;
    QList<TReportHit> hits;
    int hit = -1;
    std::unique_ptr<QPrinter> printer;
    bool preparing = false;
    QWidget* preparingBar = nullptr;
    QLabel* preparingText = nullptr;
    QProgressBar* preparingProgress = nullptr;
    QPushButton* cancel = nullptr;

    TPreviewPage* view = nullptr;
    QScrollArea* scroll = nullptr;
    QSplitter* splitter = nullptr;
    QListWidget* outline = nullptr;
    QLabel* status = nullptr;
    QComboBox* zoomBox = nullptr;
    QWidget* findBar = nullptr;
    QLineEdit* findEdit = nullptr;
    QLabel* findStatus = nullptr;
    QAction *first = nullptr, *prior = nullptr, *next = nullptr, *last = nullptr;
    QAction *zoomIn = nullptr, *zoomOut = nullptr, *zoomWidth = nullptr, *zoomPage = nullptr;
    QAction *print = nullptr, *pageSetup = nullptr, *save = nullptr, *open = nullptr, *exportAll = nullptr, *pdf = nullptr;
    QAction *find = nullptr, *findNext = nullptr, *findPrevious = nullptr, *outlineShown = nullptr, *close = nullptr;
    // The quick export of each format but PDF, and the formats offered (empty: all).
    QList<QPair<QAction*, const TReportExporter*>> formatActions;
    QStringList offeredExtensions;

    // The exporters the preview offers, in the registry's order.
    std::vector<const TReportExporter*> Offered() const;

    // The zoom that fits the window, when fitting.
    void Refit();
    // Goes to hit index and brings it into view.
    void ShowHit(TReportPreview* q, int index);
    void UpdateState();
};
