/*
 * Shows a prepared report in a window with paging, zoom, text search, printing, saving and export.
 * Commands, the zoom box, the find bar and the page list all lead to the public methods, which
 * change the shared state in the private part and then call UpdateState to bring the widgets into
 * line with it. In the two fit modes Refit works out the zoom first, so it has to run before
 * UpdateState. Handlers run through RunGuarded, so the methods are free to report a failure by
 * throwing.
 */
#include "ReportPreview.h"

#include "ReportExport.h"
#include "ReportExport_p.h"
#include "ReportOutput.h"
#include "ReportPreview_p.h"

#include "Dialogs.h"
#include "Forms.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <new>
#include <algorithm>

namespace {

const QString kPreparedFilter = QStringLiteral("Listado preparado (*.brp)");
const QString kPreparedExtension = QStringLiteral("brp");
// Must stay in ascending order: the zoom commands take the first step they meet above or below the
// current zoom.
const QList<int> kZoomSteps{25, 50, 75, 100, 125, 150, 200, 300, 400};
// Taken once from the whole width and once from the whole height when fitting, not from each side.
constexpr double kFitMarginPx = 16;

// Gives "Buscar (Ctrl+F)", for instance, or the bare text when there are no keys.
QString withShortcut(const QString& tip, const QKeySequence& keys)
{
    return keys.isEmpty() ? tip : QStringLiteral("%1 (%2)").arg(tip, keys.toString(QKeySequence::NativeText));
}

// An action that runs its command guarded, so that no error crosses the event loop.
QAction* command(QWidget* owner, const QString& text, const QString& icon, const QList<QKeySequence>& keys,
                 const std::function<void()>& run)
{
    auto* action = new QAction(text, owner);
    if (!icon.isEmpty())
        action->setIcon(QIcon(QStringLiteral(":/icons/%1.svg").arg(icon)));
    action->setShortcuts(keys);
    // Only the first key is shown; with an empty list value(0) is an empty sequence and the tip
    // stays plain.
    action->setToolTip(withShortcut(text, keys.value(0)));
    QObject::connect(action, &QAction::triggered, owner, [owner, run] { RunGuarded(owner, run); });
    // Adding the action to the owner is what makes its keys work, even when it sits on no toolbar,
    // as with page width and whole page.
    owner->addAction(action);
    return action;
}

} // namespace

// The handlers read the private part's pointers when they run, not when they are made, so a
// command may refer to widgets built further down. UpdateState touches nearly all of them and
// therefore comes last.
TReportPreview::TReportPreview(QWidget* parent) : QWidget(parent), d(std::make_unique<TReportPreviewPrivate>())
{
    setWindowTitle(QStringLiteral("Vista previa"));
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    d->print = command(this, QStringLiteral("Imprimir"), QStringLiteral("imprimir"), {QKeySequence::Print}, [this] {
        QPrinter& printer = Printer();
        // The printer is kept between runs, so the name is set each time; otherwise PrintTo would
        // find the previous report's name and keep it.
        printer.setDocName(Title());
        // On the heap and watched: the window may go while the dialog runs.
        TModalDialog<QPrintDialog> dialog(&printer, this);
        dialog->setWindowTitle(QStringLiteral("Imprimir"));
        // An empty report still gets the valid range 1 to 1.
        dialog->setMinMax(1, std::max(1, PageCount()));
        dialog->setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintPageRange
                           | QAbstractPrintDialog::PrintCollateCopies | QAbstractPrintDialog::PrintCurrentPage);
        if (dialog.exec() == QDialog::Accepted)
            PrintTo(printer);
    });
    d->pageSetup = command(this, QStringLiteral("Configurar página"), {}, {}, [this] {
        TModalDialog<QPageSetupDialog> dialog(&Printer(), this);
        dialog->setWindowTitle(QStringLiteral("Configurar página"));
        dialog.exec();
    });
    d->open = command(this, QStringLiteral("Abrir"), QStringLiteral("vista-preliminar"), {QKeySequence::Open}, [this] {
        const QString name = QFileDialog::getOpenFileName(this, QStringLiteral("Abrir listado preparado"), {}, kPreparedFilter);
        if (!name.isEmpty())
            OpenPrepared(name);
    });
    d->save = command(this, QStringLiteral("Guardar"), QStringLiteral("document-save"), {QKeySequence::Save}, [this] {
        QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Guardar listado preparado"), Title() + QLatin1Char('.') + kPreparedExtension,
                                                    kPreparedFilter);
        if (name.isEmpty())
            return;
        if (QFileInfo(name).suffix().isEmpty())
            name += QLatin1Char('.') + kPreparedExtension;
        SavePrepared(name);
    });
    d->exportAll = command(this, QStringLiteral("Exportar"), QStringLiteral("exportar"), {QKeySequence(Qt::CTRL | Qt::Key_E)}, [this] {
        // The dialog offers just the formats open to this report, and the first of them is
        // preselected.
        const std::vector<const TReportExporter*> offered = d->Offered();
        QStringList filters;
        for (const TReportExporter* e : offered)
            filters << e->FileFilter();
        QString filter = filters.value(0);
        QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Exportar listado"), Title(),
                                                    filters.join(QStringLiteral(";;")), &filter,
                                                    QFileDialog::DontConfirmOverwrite);
        if (name.isEmpty())
            return;
        // A name without a known extension takes the one of the format picked.
        if (!ExporterForFile(name))
            for (const TReportExporter* e : offered)
                if (e->FileFilter() == filter)
                    name += QLatin1Char('.') + e->Extension();
        ExportTo(name);
    });
    d->pdf = command(this, QStringLiteral("Exportar a PDF"), {}, {}, [this] {
        QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Exportar a PDF"), Title() + QStringLiteral(".pdf"),
                                                    QStringLiteral("Documento PDF (*.pdf)"), nullptr, QFileDialog::DontConfirmOverwrite);
        if (name.isEmpty())
            return;
        if (QFileInfo(name).suffix().isEmpty())
            name += QStringLiteral(".pdf");
        ExportPdf(name);
    });
    d->find = command(this, QStringLiteral("Buscar"), QStringLiteral("buscar"), {QKeySequence::Find}, [this] {
        d->findBar->show();
        d->findEdit->setFocus();
        d->findEdit->selectAll();
    });
    d->findNext = command(this, QStringLiteral("Buscar siguiente"), QStringLiteral("go-next"), {QKeySequence::FindNext}, [this] {
        // Without hits the command opens the find bar instead, so the key is of use before the
        // first search.
        if (d->hits.isEmpty())
            d->find->trigger();
        else
            FindNext();
    });
    d->findPrevious = command(this, QStringLiteral("Buscar anterior"), QStringLiteral("go-previous"), {QKeySequence::FindPrevious},
                              [this] { FindPrevious(); });
    d->outlineShown = command(this, QStringLiteral("Esquema"), QStringLiteral("vista-tabla"), {}, [this] {
        // A checkable action changes its state before it reports being triggered, so isChecked is
        // already the new state.
        d->outline->setVisible(d->outlineShown->isChecked());
    });
    d->outlineShown->setCheckable(true);
    d->zoomOut = command(this, QStringLiteral("Alejar"), {}, {QKeySequence::ZoomOut}, [this] {
        // Searching from the largest step down finds the nearest one below: 110 % goes to 100 %.
        // Below the last step it divides, so 25 % becomes 20 %. Comparing rounded percentages
        // keeps a fitted zoom of 100.3 % from "shrinking" to 100 %.
        auto smaller = std::find_if(kZoomSteps.rbegin(), kZoomSteps.rend(), [this](int s) { return s < qRound(d->zoom * 100); });
        SetZoom(smaller == kZoomSteps.rend() ? d->zoom / 1.25 : *smaller / 100.0);
    });
    d->zoomIn = command(this, QStringLiteral("Acercar"), {}, {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)}, [this] {
        // The mirror of zooming out: 110 % goes to 125 %, and past the last step 400 % becomes 500
        // %. SetZoom applies the upper limit.
        auto bigger = std::find_if(kZoomSteps.begin(), kZoomSteps.end(), [this](int s) { return s > qRound(d->zoom * 100); });
        SetZoom(bigger == kZoomSteps.end() ? d->zoom * 1.25 : *bigger / 100.0);
    });
    d->zoomWidth = command(this, QStringLiteral("Ancho de página"), {}, {}, [this] { ZoomToWidth(); });
    d->zoomPage = command(this, QStringLiteral("Página completa"), {}, {}, [this] { ZoomToPage(); });
    d->first = command(this, QStringLiteral("Primera página"), QStringLiteral("go-first"), {QKeySequence(Qt::CTRL | Qt::Key_Home)},
                       [this] { FirstPage(); });
    d->prior = command(this, QStringLiteral("Página anterior"), QStringLiteral("go-previous"), {QKeySequence(Qt::Key_PageUp)},
                       [this] { PriorPage(); });
    d->next = command(this, QStringLiteral("Página siguiente"), QStringLiteral("go-next"), {QKeySequence(Qt::Key_PageDown)},
                      [this] { NextPage(); });
    d->last = command(this, QStringLiteral("Última página"), QStringLiteral("go-last"), {QKeySequence(Qt::CTRL | Qt::Key_End)},
                      [this] { LastPage(); });
    d->close = command(this, QStringLiteral("Cerrar"), QStringLiteral("salir"), {QKeySequence(Qt::Key_Escape)}, [this] {
        // Escape in the find bar leaves the search; anywhere else it closes the window.
        if (d->findBar->isVisible() && d->findBar->isAncestorOf(QApplication::focusWidget())) {
            // Focus goes back to the pages, where the paging and zoom keys work and the next
            // Escape closes the window.
            d->findBar->hide();
            d->scroll->setFocus();
        } else {
            window()->close();
        }
    });
    // Keys that other parts of a window use too only act while the preview has the focus.
    for (QAction* a : {d->zoomIn, d->zoomOut, d->zoomWidth, d->zoomPage, d->first, d->prior, d->next, d->last})
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);

    bar->addAction(d->print);
    bar->addAction(d->pageSetup);
    bar->addSeparator();
    bar->addAction(d->open);
    bar->addAction(d->save);
    bar->addAction(d->exportAll);
    // The export button also lists each format, for a quick export.
    auto* formats = new QMenu(this);
    formats->addAction(d->pdf);
    for (const TReportExporter* e : ReportExporters()) {
        // PDF already has its own entry at the top of the menu.
        if (e->Extension() == QLatin1String("pdf"))
            continue;
        QAction* a = formats->addAction(e->Name());
        // Kept with its exporter so that SetExportFormats can hide the entry and UpdateState can
        // disable it.
        d->formatActions.append({a, e});
        // The handler holds the exporter's pointer, so the exporters have to live as long as this
        // menu entry.
        connect(a, &QAction::triggered, this, [this, e] {
            RunGuarded(this, [this, e] {
                QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Exportar listado"), Title() + QLatin1Char('.') + e->Extension(),
                                                            e->FileFilter(), nullptr, QFileDialog::DontConfirmOverwrite);
                if (name.isEmpty())
                    return;
                if (QFileInfo(name).suffix().isEmpty())
                    name += QLatin1Char('.') + e->Extension();
                ExportTo(name);
            });
        });
    }
    // The button itself still opens the general export dialog; only its arrow opens the menu.
    if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(d->exportAll))) {
        button->setMenu(formats);
        button->setPopupMode(QToolButton::MenuButtonPopup);
    }
    bar->addSeparator();
    bar->addAction(d->find);
    bar->addAction(d->outlineShown);
    bar->addSeparator();
    bar->addAction(d->zoomOut);
    d->zoomBox = new QComboBox(this);
    d->zoomBox->setEditable(true);
    d->zoomBox->setToolTip(QStringLiteral("Zoom"));
    d->zoomBox->setInsertPolicy(QComboBox::NoInsert);
    // Each step carries its zoom as a factor, 0.75 for 75 %. The two fit entries that follow carry
    // none.
    for (int step : kZoomSteps)
        d->zoomBox->addItem(QStringLiteral("%1 %").arg(step), step / 100.0);
    d->zoomBox->addItem(d->zoomWidth->text());
    d->zoomBox->addItem(d->zoomPage->text());
    // The fit entries are known by being the last two, so anything added to the box must go before
    // them. The activated signal comes from the user's choice only, so text set by UpdateState
    // does not come back here.
    connect(d->zoomBox, &QComboBox::activated, this, [this](int index) {
        RunGuarded(this, [this, index] {
            if (index == d->zoomBox->count() - 2)
                ZoomToWidth();
            else if (index == d->zoomBox->count() - 1)
                ZoomToPage();
            else if (index >= 0)
                SetZoom(d->zoomBox->itemData(index).toDouble());
        });
    });
    connect(d->zoomBox->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        RunGuarded(this, [this] {
            QString typed = d->zoomBox->currentText();
            typed.remove(QLatin1Char('%'));
            bool ok = false;
            // Accepts a decimal comma and an optional percent sign: "120,5 %" becomes 120.5 and
            // then a zoom of 1.205.
            const double percent = typed.trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
            if (!ok || percent <= 0) {
                // The box forwards Return to its text box again: show the zoom in force first,
                // so that the message comes once.
                d->zoomBox->setEditText(QStringLiteral("%1 %").arg(qRound(d->zoom * 100)));
                throw Exception(QStringLiteral("El zoom debe ser un porcentaje, por ejemplo 120 %."));
            }
            SetZoom(percent / 100);
        });
    });
    bar->addWidget(d->zoomBox);
    bar->addAction(d->zoomIn);
    bar->addSeparator();
    bar->addAction(d->first);
    bar->addAction(d->prior);
    bar->addAction(d->next);
    bar->addAction(d->last);
    d->status = new QLabel(this);
    bar->addWidget(d->status);
    bar->addSeparator();
    bar->addAction(d->close);

    d->findBar = new QWidget(this);
    auto* findLayout = new QHBoxLayout(d->findBar);
    findLayout->setContentsMargins(6, 2, 6, 2);
    findLayout->addWidget(new QLabel(QStringLiteral("Buscar:"), d->findBar));
    d->findEdit = new QLineEdit(d->findBar);
    d->findEdit->setPlaceholderText(QStringLiteral("Texto a buscar"));
    d->findEdit->setClearButtonEnabled(true);
    findLayout->addWidget(d->findEdit, 1);
    for (QAction* a : {d->findPrevious, d->findNext}) {
        auto* button = new QToolButton(d->findBar);
        button->setDefaultAction(a);
        findLayout->addWidget(button);
    }
    d->findStatus = new QLabel(d->findBar);
    findLayout->addWidget(d->findStatus);
    d->findBar->hide();
    connect(d->findEdit, &QLineEdit::returnPressed, this, [this] {
        RunGuarded(this, [this] {
            // Return searches when the text has changed or nothing was found; otherwise it walks
            // through the hits, backwards with Shift.
            if (d->findEdit->text() != d->searched || d->hits.isEmpty())
                FindText(d->findEdit->text());
            else if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)
                FindPrevious();
            else
                FindNext();
        });
    });

    d->view = new TPreviewPage(this);
    d->scroll = new QScrollArea(this);
    d->scroll->setBackgroundRole(QPalette::Dark);
    d->scroll->setAlignment(Qt::AlignHCenter);
    d->scroll->setWidget(d->view);
    // In a scroll area wheel and resize events arrive at the viewport, so the filter is set there
    // and not on the area.
    d->scroll->viewport()->installEventFilter(this);
    // Giving the preview the focus gives it to the pages, and the shortcuts limited to this widget
    // and its children become active.
    setFocusProxy(d->scroll);
    d->outline = new QListWidget(this);
    d->outline->setToolTip(QStringLiteral("Páginas del listado"));
    d->outline->hide();
    connect(d->outline, &QListWidget::currentRowChanged, this, [this](int row) {
        RunGuarded(this, [this, row] {
            // The row is -1 when the list has no current item. SetCurrentPage leads to
            // UpdateState, which finds the row already in place and leaves it alone.
            if (row >= 0)
                SetCurrentPage(row);
        });
    });
    d->splitter = new QSplitter(this);
    d->splitter->addWidget(d->outline);
    d->splitter->addWidget(d->scroll);
    // The pages take the extra width when the window grows; the page list keeps its own.
    d->splitter->setStretchFactor(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(CreatePreparingBar(this, *d));
    layout->addWidget(d->findBar);
    layout->addWidget(d->splitter, 1);
    d->UpdateState();
}

TReportPreview::~TReportPreview()
{
    // The parts go after the window's state: what they tell on the way out (a zoom box
    // that loses the keyboard) must not reach it.
    for (QObject* part : findChildren<QObject*>())
        part->disconnect(this);
}

const TPreparedReport& TReportPreview::Report() const
{
    return d->report;
}

// Replaces the report and starts again on its first page. The hits point into the old report and
// have to go with it, and the zoom is refitted because the new page may have another size. The
// signal is sent even if page 0 was already current, since its content is new.
void TReportPreview::SetReport(const TPreparedReport& report)
{
    d->report = report;
    d->page = 0;
    d->hits.clear();
    d->hit = -1;
    d->searched.clear();
    d->findStatus->clear();
    // Emptying the list moves its current row, which would call SetCurrentPage halfway through the
    // change. The blocker holds until the method returns.
    const QSignalBlocker blocker(d->outline);
    d->outline->clear();
    for (int p = 0; p < PageCount(); ++p)
        d->outline->addItem(QStringLiteral("Página %1").arg(p + 1));
    d->Refit();
    d->UpdateState();
    emit CurrentPageChanged(d->page);
}

// Used as document name, PDF title and proposed file name; without a title of its own the preview
// takes that of its window.
QString TReportPreview::Title() const
{
    if (!d->title.isEmpty())
        return d->title;
    return window()->windowTitle();
}

void TReportPreview::SetTitle(const QString& title)
{
    d->title = title;
}

int TReportPreview::PageCount() const
{
    return int(d->report.Pages.size());
}

int TReportPreview::CurrentPage() const
{
    return d->page;
}

void TReportPreview::SetCurrentPage(int page)
{
    // Pages count from 0. An out-of-range page goes to the nearest end, so LastPage-like calls may
    // overshoot, and an empty report gives 0.
    page = std::clamp(page, 0, std::max(0, PageCount() - 1));
    // Nothing is refreshed or signalled for the same page; a caller that changed something else
    // must call UpdateState itself, as ShowHit does.
    if (page == d->page)
        return;
    d->page = page;
    d->UpdateState();
    emit CurrentPageChanged(d->page);
}

double TReportPreview::Zoom() const
{
    return d->zoom;
}

TReportPreview::TZoomMode TReportPreview::ZoomMode() const
{
    return d->zoomMode;
}

void TReportPreview::SetZoom(double zoom)
{
    // Leaving the fit modes keeps a later resize from overriding the zoom chosen here.
    d->zoomMode = TZoomMode::Fixed;
    // The zoom stays between 10 % and 800 %, the same limits as in Refit.
    d->zoom = std::clamp(zoom, 0.1, 8.0);
    d->UpdateState();
}

void TReportPreview::ZoomToWidth()
{
    // The mode has to be set before Refit, which does nothing while it is Fixed.
    d->zoomMode = TZoomMode::PageWidth;
    d->Refit();
    d->UpdateState();
}

void TReportPreview::ZoomToPage()
{
    d->zoomMode = TZoomMode::WholePage;
    d->Refit();
    d->UpdateState();
}

// Searches the whole report, moves to a hit near the current page and returns how many there are.
// The text is remembered even when nothing is found, so that the status can name it.
int TReportPreview::FindText(const QString& text)
{
    d->searched = text;
    d->hits = FindHits(d->report, text);
    d->hit = -1;
    if (!d->hits.isEmpty()) {
        // The first hit on the current page or after it, else the very first.
        const auto from = std::find_if(d->hits.begin(), d->hits.end(), [this](const TReportHit& h) { return h.Page >= d->page; });
        // With hits on pages 0, 2 and 5, page 3 leads to the third hit and page 6 wraps to the
        // first. The hit is the nearest one ahead as long as FindHits lists them in page order.
        d->ShowHit(this, from == d->hits.end() ? 0 : int(from - d->hits.begin()));
    } else {
        d->UpdateState();
    }
    return int(d->hits.size());
}

void TReportPreview::FindNext()
{
    if (!d->hits.isEmpty())
        d->ShowHit(this, int((d->hit + 1) % d->hits.size()));
}

void TReportPreview::FindPrevious()
{
    if (!d->hits.isEmpty())
        d->ShowHit(this, int((d->hit - 1 + d->hits.size()) % d->hits.size()));
}

const QList<TReportHit>& TReportPreview::Hits() const
{
    return d->hits;
}

int TReportPreview::CurrentHit() const
{
    return d->hit;
}

void TReportPreview::SavePrepared(const QString& fileName) const
{
    ReportExportPrivate::CheckFolder(fileName);
    d->report.Save(fileName);
}

void TReportPreview::OpenPrepared(const QString& fileName)
{
    const QFileInfo info(fileName);
    QFile file(fileName);
    // Checked beforehand so that the message can tell a missing file, a folder and an unreadable
    // file apart.
    if (!info.exists() || info.isDir() || !file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("No se pudo abrir el archivo %1: %2")
                            .arg(QDir::toNativeSeparators(fileName), !info.exists() ? QStringLiteral("el archivo no existe")
                                                                     : info.isDir()  ? QStringLiteral("es una carpeta")
                                                                                     : QStringLiteral("no hay permiso para leerlo")));
    file.close();
    // Loaded into a local first, so a file that fails leaves the report on screen, its page and
    // its hits untouched.
    TPreparedReport loaded;
    try {
        loaded = TPreparedReport::Load(fileName);
    } catch (const EReportError&) {
        throw Exception(QStringLiteral("El archivo %1 no es un listado preparado.").arg(QDir::toNativeSeparators(fileName)));
    } catch (const std::bad_alloc&) {
        // Lengths read from a damaged file may ask for more memory than there is.
        throw Exception(QStringLiteral("El archivo %1 no es un listado preparado.").arg(QDir::toNativeSeparators(fileName)));
    }
    SetReport(loaded);
}

void TReportPreview::ExportPdf(const QString& fileName) const
{
    WritePdf(d->report, fileName, Title());
}

// The extension picks the exporter. An unknown one and one that SetExportFormats has ruled out are
// refused with different messages. WriteError must not return, since the exporter is used right
// after the first check.
void TReportPreview::ExportTo(const QString& fileName) const
{
    const TReportExporter* exporter = ExporterForFile(fileName);
    if (!exporter)
        ReportExportPrivate::WriteError(fileName, QStringLiteral("no se conoce el formato de la extensión «%1»").arg(QFileInfo(fileName).suffix()));
    const std::vector<const TReportExporter*> offered = d->Offered();
    if (std::find(offered.begin(), offered.end(), exporter) == offered.end())
        ReportExportPrivate::WriteError(fileName, QStringLiteral("este listado no se exporta en formato «%1»").arg(exporter->Extension()));
    exporter->Write(d->report, fileName, Title());
}

// Limits the formats by extension; an empty list offers them all. Names are trimmed and put in
// lower case because Offered compares them exactly, so " PDF " counts as "pdf".
void TReportPreview::SetExportFormats(const QStringList& extensions)
{
    d->offeredExtensions.clear();
    for (const QString& extension : extensions)
        d->offeredExtensions << extension.trimmed().toLower();
    const std::vector<const TReportExporter*> offered = d->Offered();
    const auto isOffered = [&offered](const TReportExporter* e) {
        return std::find(offered.begin(), offered.end(), e) != offered.end();
    };
    for (const auto& [action, exporter] : d->formatActions)
        action->setVisible(isOffered(exporter));
    // The file name serves only to look up the PDF exporter by extension; no file is touched.
    d->pdf->setVisible(isOffered(ExporterForFile(QStringLiteral("x.pdf"))));
}

// Keeps the order of ReportExporters, which decides the order of the export dialog's filters and
// its default.
std::vector<const TReportExporter*> TReportPreviewPrivate::Offered() const
{
    std::vector<const TReportExporter*> offered;
    for (const TReportExporter* e : ReportExporters())
        if (offeredExtensions.isEmpty() || offeredExtensions.contains(e->Extension()))
            offered.push_back(e);
    return offered;
}

QPrinter& TReportPreview::Printer()
{
    // Made on first use and then kept, so the print and page setup dialogs work on the same
    // printer and its settings last between them.
    if (!d->printer)
        d->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *d->printer;
}

void TReportPreview::PrintTo(QPrinter& printer) const
{
    // A name the caller has set on its own printer is respected.
    if (printer.docName().isEmpty())
        printer.setDocName(Title());
    Print(d->report, printer, d->page);
}

bool TReportPreview::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != d->scroll->viewport())
        return QWidget::eventFilter(watched, event);
    // A fixed zoom ignores resizing. In the fit modes the event still goes on to the base class
    // below, so the scroll area handles it too.
    if (event->type() == QEvent::Resize && d->zoomMode != TZoomMode::Fixed)
        RunGuarded(this, [this] {
            d->Refit();
            d->UpdateState();
        });
    // Ctrl and the wheel zoom, as in most viewers; the wheel alone scrolls.
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            const int steps = wheel->angleDelta().y();
            if (steps != 0)
                (steps > 0 ? d->zoomIn : d->zoomOut)->trigger();
            // The event is consumed even without vertical movement, so the page does not scroll
            // while Ctrl is held.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The actions belong to the preview; a host may place them in its own menus, but the pointers end
// with the preview.
QAction* TReportPreview::PrintAction() const { return d->print; }
QAction* TReportPreview::PageSetupAction() const { return d->pageSetup; }
QAction* TReportPreview::SaveAction() const { return d->save; }
QAction* TReportPreview::OpenAction() const { return d->open; }
QAction* TReportPreview::ExportAction() const { return d->exportAll; }
QAction* TReportPreview::PdfAction() const { return d->pdf; }
QAction* TReportPreview::FindAction() const { return d->find; }
QAction* TReportPreview::FindNextAction() const { return d->findNext; }
QAction* TReportPreview::FindPreviousAction() const { return d->findPrevious; }
QAction* TReportPreview::OutlineAction() const { return d->outlineShown; }
QAction* TReportPreview::ZoomInAction() const { return d->zoomIn; }
QAction* TReportPreview::ZoomOutAction() const { return d->zoomOut; }
QAction* TReportPreview::ZoomWidthAction() const { return d->zoomWidth; }
QAction* TReportPreview::ZoomPageAction() const { return d->zoomPage; }
QAction* TReportPreview::CloseAction() const { return d->close; }

// ---- state ------------------------------------------------------------------------------

void TReportPreviewPrivate::Refit()
{
    if (zoomMode == TReportPreview::TZoomMode::Fixed)
        return;
    const QSizeF mm = report.Page.PrintedSize();
    const double pxPerMmX = view->logicalDpiX() / 25.4, pxPerMmY = view->logicalDpiY() / 25.4;
    // The vertical scroll bar's room is kept aside, so that its coming and going does not
    // change the fit again.
    const double width = scroll->width() - 2 * scroll->frameWidth() - scroll->verticalScrollBar()->sizeHint().width() - kFitMarginPx;
    const double height = scroll->height() - 2 * scroll->frameWidth() - kFitMarginPx;
    // Available pixels over the page's pixels at 100 %. An A4 page of 210 mm at 96 dpi is about
    // 794 pixels wide, so 800 available give a zoom of about 1.01.
    double z = width / (mm.width() * pxPerMmX);
    // The whole page fits only at the smaller of the two ratios.
    if (zoomMode == TReportPreview::TZoomMode::WholePage)
        z = std::min(z, height / (mm.height() * pxPerMmY));
    zoom = std::clamp(z, 0.1, 8.0);
}

void TReportPreviewPrivate::ShowHit(TReportPreview* q, int index)
{
    // Set before the page changes, because SetCurrentPage may run UpdateState, which writes the
    // hit's number. The index must be within hits.
    hit = index;
    const TReportHit& h = hits.at(index);
    q->SetCurrentPage(h.Page);
    const QRectF mm = TPreviewPage::HitRect(report, h);
    const double px = view->PixelsPerMm();
    // Scrolls to the hit's centre with half its size plus 40 pixels as margin, so all of it shows
    // with some room. A hit 20 mm wide at 4 pixels per mm gets 40 + 40 = 80 pixels to each side.
    scroll->ensureVisible(int(mm.center().x() * px), int(mm.center().y() * px), int(mm.width() * px / 2) + 40,
                          int(mm.height() * px / 2) + 40);
    // Needed even after SetCurrentPage, which returns early when the hit is on the page already
    // shown.
    UpdateState();
}

// Brings the actions, labels, page list, zoom box and page view into line with the stored state.
// It changes none of page, zoom or hits, so it can be called after any change and more than once.
void TReportPreviewPrivate::UpdateState()
{
    const int count = int(report.Pages.size());
    const bool any = count > 0;
    // An empty report has page 0 and count 0, so both tests fail and all four paging actions are
    // disabled.
    first->setEnabled(page > 0);
    prior->setEnabled(page > 0);
    next->setEnabled(page + 1 < count);
    last->setEnabled(page + 1 < count);
    for (QAction* a : {find, findNext, findPrevious})
        a->setEnabled(any);
    // What prints, saves or replaces the pages waits for the whole report.
    for (QAction* a : {print, save, exportAll, pdf})
        a->setEnabled(any && !preparing);
    for (QAction* a : {pageSetup, open})
        a->setEnabled(!preparing);
    for (const auto& [action, exporter] : formatActions)
        action->setEnabled(any && !preparing);
    status->setText(any ? QStringLiteral("Página %1 de %2").arg(page + 1).arg(count) : QString());
    // No search, a search without hits and a current hit are told apart here; the hit counts from
    // 0 and is shown from 1.
    if (searched.isEmpty())
        findStatus->clear();
    else if (hits.isEmpty())
        findStatus->setText(QStringLiteral("No se encontró «%1»").arg(searched));
    else
        findStatus->setText(QStringLiteral("Coincidencia %1 de %2").arg(hit + 1).arg(hits.size()));
    // The second test skips a page that has no row in the list yet. The blocker keeps the new row
    // from coming back as a request to change page.
    if (outline->currentRow() != page && page < outline->count()) {
        const QSignalBlocker blocker(outline);
        outline->setCurrentRow(page);
    }
    // While the user is typing in the box its text is left alone.
    if (!zoomBox->hasFocus())
        zoomBox->setEditText(QStringLiteral("%1 %").arg(qRound(zoom * 100)));
    // The scroll area does not resize its widget by itself, so a new zoom or page size takes
    // effect through this call. The update is needed as well, because turning to a page of equal
    // size causes no resize and so no repaint.
    view->resize(view->sizeHint());
    view->update();
}
