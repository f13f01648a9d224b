/*
 * Builds the window that reports an import check and asks whether to save. The constructor does
 * all the work from a finished TImportCheck: a summary text, a table of refusals and one or two
 * buttons whose wording depends on the accepted count. It touches no dataset; the only outcome is
 * the dialog result, which ImportarParametros reads to keep or abandon the rows already posted.
 */
#include "UImportar.h"

#include "Forms.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TImportarDialog::TImportarDialog(const TImportCheck& Check, QWidget* Parent)
    : QDialog(Parent)
{
    setObjectName(QStringLiteral("DlgImportar"));
    setWindowTitle(QStringLiteral("Importar parámetros"));
    auto* layout = new QVBoxLayout(this);

    const int refused = int(Check.Refused.size());
    QString summary = QStringLiteral("Archivo: %1\nFilas leídas: %2. Se guardarán %3; rechazadas: %4.")
                          .arg(QFileInfo(Check.FileName).fileName())
                          .arg(Check.Rows)
                          .arg(Check.Accepted)
                          .arg(refused);
    // The closing advice has three cases: nothing accepted, some refused, or none refused, which
    // adds no sentence. With 10 rows read and 3 refused, the summary says 7 will be saved and adds
    // the all-or-nothing notice.
    if (Check.Accepted == 0)
        summary += QStringLiteral("\nNinguna fila se puede guardar: corrija el archivo e intente de nuevo.");
    else if (refused > 0)
        summary += QStringLiteral("\nLas filas rechazadas no se guardan; las demás se guardan todas juntas o ninguna.");
    m_summary = new QLabel(summary, this);
    m_summary->setObjectName(QStringLiteral("ImportarResumen"));
    layout->addWidget(m_summary);

    // The row count is fixed here, so the loop below finds a place for each refusal. With no
    // refusals the table still exists, with zero rows, and is hidden further down.
    m_refused = new QTableWidget(refused, 3, this);
    m_refused->setObjectName(QStringLiteral("ImportarRechazos"));
    m_refused->setHorizontalHeaderLabels(
        {QStringLiteral("Línea"), QStringLiteral("Motivo"), QStringLiteral("Razón del rechazo")});
    m_refused->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_refused->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab leaves the table for the buttons instead of walking through its cells.
    m_refused->setTabKeyNavigation(false);
    m_refused->verticalHeader()->hide();
    m_refused->horizontalHeader()->setStretchLastSection(true);
    m_refused->setWordWrap(true);
    for (int r = 0; r < refused; ++r) {
        const TImportRefusal& refusal = Check.Refused.at(r);
        auto* line = new QTableWidgetItem(QString::number(refusal.Line));
        line->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_refused->setItem(r, 0, line);
        m_refused->setItem(r, 1, new QTableWidgetItem(refusal.Motive));
        m_refused->setItem(r, 2, new QTableWidgetItem(refusal.Reason));
    }
    m_refused->resizeColumnToContents(0);
    m_refused->resizeColumnToContents(1);
    m_refused->setVisible(refused > 0);
    layout->addWidget(m_refused, 1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = nullptr;
    // m_save stays null when no row was accepted, so the window then offers only a closing button,
    // and the focus choice below has to test the pointer.
    if (Check.Accepted > 0) {
        m_save = buttons->addButton(Check.Accepted == 1 ? QStringLiteral("&Guardar 1 registro")
                                                        : QStringLiteral("&Guardar %1 registros").arg(Check.Accepted),
                                    QDialogButtonBox::AcceptRole);
        m_save->setObjectName(QStringLiteral("ImportarGuardar"));
        m_save->setDefault(true);
        cancel = buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    } else {
        cancel = buttons->addButton(QStringLiteral("Cerrar"), QDialogButtonBox::RejectRole);
        cancel->setDefault(true);
    }
    cancel->setObjectName(QStringLiteral("ImportarCancelar"));
    layout->addWidget(buttons);
    // The result of accept or reject is what exec() returns to ImportarParametros, which aborts on
    // anything but Accepted.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { RunGuarded(nullptr, [this] { accept(); }); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { RunGuarded(nullptr, [this] { reject(); }); });

    // The refusals are read first; Enter saves from there too, Esc cancels.
    if (refused > 0) {
        m_refused->setCurrentCell(0, 0);
        m_refused->setFocus();
    } else {
        (m_save ? m_save : cancel)->setFocus();
    }
    resize(refused > 0 ? 760 : 480, refused > 0 ? 420 : 160);
}
