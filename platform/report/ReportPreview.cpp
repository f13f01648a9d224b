#include "ReportPreview.h"

#include "ReportOutput.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QToolBar>
#include <QVBoxLayout>

// The page as it is drawn on the screen: white paper of the page's size at the zoom.
class TPreviewPage : public QWidget {
public:
    explicit TPreviewPage(TReportPreview* preview) : QWidget(nullptr), m_preview(preview) {}

    QSize sizeHint() const override
    {
        const QSizeF mm = m_preview->Report().Page.PrintedSize();
        const double z = m_preview->Zoom();
        return {qRound(mm.width() / 25.4 * logicalDpiX() * z), qRound(mm.height() / 25.4 * logicalDpiY() * z)};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        if (m_preview->PageCount() == 0)
            return;
        painter.scale(m_preview->Zoom(), m_preview->Zoom());
        PaintPreparedPage(painter, m_preview->Report(), m_preview->CurrentPage());
    }

private:
    TReportPreview* m_preview;
};

namespace {
const QString kPreparedFilter = QStringLiteral("Listado preparado (*.brp)");
}

TReportPreview::TReportPreview(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Vista previa"));
    auto* bar = new QToolBar(this);
    m_print = bar->addAction(QStringLiteral("Imprimir"), this, &TReportPreview::PrintWithDialog);
    m_open = bar->addAction(QStringLiteral("Abrir"), this, [this] {
        const QString name = QFileDialog::getOpenFileName(this, QStringLiteral("Abrir listado"), {}, kPreparedFilter);
        if (!name.isEmpty())
            OpenPrepared(name);
    });
    m_save = bar->addAction(QStringLiteral("Guardar"), this, [this] {
        const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Guardar listado"), {}, kPreparedFilter);
        if (!name.isEmpty())
            SavePrepared(name);
    });
    m_pdf = bar->addAction(QStringLiteral("Exportar PDF"), this, [this] {
        const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Exportar a PDF"), {}, QStringLiteral("PDF (*.pdf)"));
        if (!name.isEmpty())
            ExportPdf(name);
    });
    bar->addSeparator();
    m_zoomOut = bar->addAction(QStringLiteral("Alejar"), this, [this] { SetZoom(m_zoom / 1.25); });
    m_zoom100 = bar->addAction(QStringLiteral("100 %"), this, [this] { SetZoom(1.0); });
    m_zoomIn = bar->addAction(QStringLiteral("Acercar"), this, [this] { SetZoom(m_zoom * 1.25); });
    bar->addSeparator();
    m_first = bar->addAction(QStringLiteral("Primera"), this, &TReportPreview::FirstPage);
    m_prior = bar->addAction(QStringLiteral("Anterior"), this, &TReportPreview::PriorPage);
    m_next = bar->addAction(QStringLiteral("Siguiente"), this, &TReportPreview::NextPage);
    m_last = bar->addAction(QStringLiteral("Última"), this, &TReportPreview::LastPage);
    m_status = new QLabel(this);
    bar->addWidget(m_status);

    m_view = new TPreviewPage(this);
    m_scroll = new QScrollArea(this);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_scroll->setAlignment(Qt::AlignHCenter);
    m_scroll->setWidget(m_view);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    layout->addWidget(m_scroll);
    UpdateState();
}

TReportPreview::~TReportPreview() = default;

void TReportPreview::SetReport(const TPreparedReport& report)
{
    m_report = report;
    m_page = 0;
    UpdateState();
    emit CurrentPageChanged(m_page);
}

void TReportPreview::SetCurrentPage(int page)
{
    page = std::clamp(page, 0, std::max(0, PageCount() - 1));
    if (page == m_page)
        return;
    m_page = page;
    UpdateState();
    emit CurrentPageChanged(m_page);
}

void TReportPreview::SetZoom(double zoom)
{
    m_zoom = std::clamp(zoom, 0.1, 8.0);
    UpdateState();
}

void TReportPreview::SavePrepared(const QString& fileName) const
{
    m_report.Save(fileName);
}

void TReportPreview::OpenPrepared(const QString& fileName)
{
    SetReport(TPreparedReport::Load(fileName));
}

void TReportPreview::ExportPdf(const QString& fileName) const
{
    WritePdf(m_report, fileName, windowTitle());
}

void TReportPreview::PrintWithDialog()
{
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    dialog.setMinMax(1, std::max(1, PageCount()));
    if (dialog.exec() == QDialog::Accepted)
        Print(m_report, printer);
}

void TReportPreview::UpdateState()
{
    const bool any = PageCount() > 0;
    m_first->setEnabled(m_page > 0);
    m_prior->setEnabled(m_page > 0);
    m_next->setEnabled(m_page + 1 < PageCount());
    m_last->setEnabled(m_page + 1 < PageCount());
    m_print->setEnabled(any);
    m_save->setEnabled(any);
    m_pdf->setEnabled(any);
    m_status->setText(any ? QStringLiteral("Página %1 de %2").arg(m_page + 1).arg(PageCount()) : QString());
    m_view->resize(m_view->sizeHint());
    m_view->update();
}
