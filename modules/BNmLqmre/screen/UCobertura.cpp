/*
 * Finds where motives and parameter rows fail to match, and shows the result on the console or in
 * a dialog. CoverageGaps runs two opposite NOT EXISTS queries through collect and merges their
 * rows into one list. CoverageLine words each gap for both RevisarCobertura, which covers all
 * companies, and TCoberturaDialog, which receives a list already made. The dialog does not create
 * anything itself: it closes with a motive in ChosenMotive() and leaves the rest to its caller.
 */
#include "UCobertura.h"

#include "DB.h"
#include "Fields.h"
#include "Forms.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "UNmLqmre.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

namespace {

// The motives of a company that no parameter row names.
const char* const kMotivesWithoutParameters =
    "SELECT M.COD_EMPR, M.COD_MDEJ, M.NOM_MDEJ FROM NM_MDEJA M\r\n"
    "WHERE %1NOT EXISTS (SELECT 1 FROM NM_LQMRE L WHERE L.COD_EMPR = M.COD_EMPR AND L.COD_MDEJ = M.COD_MDEJ)\r\n"
    "ORDER BY M.COD_EMPR, M.COD_MDEJ";

// The parameter rows whose motive is not in the company's motives.
const char* const kParametersWithoutMotive =
    "SELECT L.COD_EMPR, L.COD_MDEJ FROM NM_LQMRE L\r\n"
    "WHERE %1NOT EXISTS (SELECT 1 FROM NM_MDEJA M WHERE M.COD_EMPR = L.COD_EMPR AND M.COD_MDEJ = L.COD_MDEJ)\r\n"
    "ORDER BY L.COD_EMPR, L.COD_MDEJ";

void collect(TCustomRemoteServer* server, const char* text, const char* alias, std::optional<int> company,
             TCoverageGap::Kind kind, QList<TCoverageGap>& gaps)
{
    // The dataset is local to the call, so each gap takes copies of the row's values.
    SClientDataSet query;
    query.SetRemoteServer(server);
    query.SetProviderName(QStringLiteral("DtsPTemporal"));
    // The filter fills the %1 in the query's WHERE: alias "M" with a company gives "M.COD_EMPR =
    // :P_COD_EMPR AND ", and no company gives nothing, which leaves NOT EXISTS as the sole
    // condition.
    const QString filter =
        company ? QStringLiteral("%1.COD_EMPR = :P_COD_EMPR AND ").arg(QLatin1String(alias)) : QString();
    query.SetCommandText(QString::fromLatin1(text).arg(filter));
    // The parameter is in the text only when the filter is, so it is bound under the same
    // condition.
    if (company)
        query.Params().ParamByName(QStringLiteral("P_COD_EMPR"))->SetAsSmallInt(*company);
    query.Open();
    // The query for parameters without motive selects no NOM_MDEJ, so the field is looked up for
    // the other kind alone.
    TField* name = kind == TCoverageGap::MotiveWithoutParameters ? query.FieldByName(QStringLiteral("NOM_MDEJ"))
                                                                 : nullptr;
    for (query.First(); !query.Eof(); query.Next()) {
        TCoverageGap gap;
        gap.Type = kind;
        gap.Company = query.FieldByName(QStringLiteral("COD_EMPR"))->AsInteger();
        // Trimmed so that padding of a fixed-width code does not reach the messages or the chosen
        // motive.
        gap.Motive = query.FieldByName(QStringLiteral("COD_MDEJ"))->AsString().trimmed();
        if (name)
            gap.Name = name->AsString().trimmed();
        gaps.append(gap);
    }
    query.Close();
}

} // namespace

QList<TCoverageGap> CoverageGaps(TCustomRemoteServer* Server, std::optional<int> Company)
{
    QList<TCoverageGap> gaps;
    // The order of these two calls matters: the stable sort keeps it within a company. Motive gaps
    // for companies 1 and 2 followed by a parameter gap for company 1 end as 1 motive, 1
    // parameter, 2 motive.
    collect(Server, kMotivesWithoutParameters, "M", Company, TCoverageGap::MotiveWithoutParameters, gaps);
    collect(Server, kParametersWithoutMotive, "L", Company, TCoverageGap::ParametersWithoutMotive, gaps);
    // Each query comes ordered; the company goes first across both.
    std::stable_sort(gaps.begin(), gaps.end(),
                     [](const TCoverageGap& a, const TCoverageGap& b) { return a.Company < b.Company; });
    return gaps;
}

QString CoverageLine(const TCoverageGap& Gap)
{
    if (Gap.Type == TCoverageGap::ParametersWithoutMotive)
        return QStringLiteral("Empresa %1: los parámetros del motivo %2 no tienen motivo.").arg(Gap.Company).arg(Gap.Motive);
    if (Gap.Name.isEmpty())
        return QStringLiteral("Empresa %1: el motivo %2 no tiene parámetros.").arg(Gap.Company).arg(Gap.Motive);
    // Motive and name go in with a single arg call, so a percent sign followed by a digit in the
    // motive is not taken for the name's place.
    return QStringLiteral("Empresa %1: el motivo %2 (%3) no tiene parámetros.").arg(Gap.Company).arg(Gap.Motive, Gap.Name);
}

int RevisarCobertura()
{
    // Without a connection the check throws, so a caller cannot mistake "not checked" for the 0
    // that means full coverage.
    if (!FrmNmLqmre || !FrmNmLqmre->DCOMCnction)
        throw Exception(QStringLiteral("El módulo no tiene una conexión abierta."));
    const QList<TCoverageGap> gaps = CoverageGaps(FrmNmLqmre->DCOMCnction, std::nullopt);
    for (const TCoverageGap& gap : gaps) {
        std::fputs(CoverageLine(gap).toUtf8().constData(), stdout);
        std::fputc('\n', stdout);
    }
    if (gaps.isEmpty())
        std::fputs("Todos los motivos tienen parámetros.\n", stdout);
    std::fflush(stdout);
    return gaps.isEmpty() ? 0 : 1;
}

TCoberturaDialog::TCoberturaDialog(const QList<TCoverageGap>& Gaps, QWidget* Parent)
    : QDialog(Parent)
    , m_gaps(Gaps)
{
    setObjectName(QStringLiteral("DlgCobertura"));
    setWindowTitle(QStringLiteral("Motivos sin parámetros"));
    auto* layout = new QVBoxLayout(this);
    m_empty = new QLabel(QStringLiteral("Todos los motivos de la empresa tienen parámetros."), this);
    m_empty->setObjectName(QStringLiteral("CoberturaVacia"));
    layout->addWidget(m_empty);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("CoberturaLista"));
    for (const TCoverageGap& gap : m_gaps) {
        auto* item = new QListWidgetItem(CoverageLine(gap), m_list);
        // The item carries its motive only when parameters can be created for it; an empty text
        // marks a line that is there to be read, and UpdateButton and accept both go by that.
        item->setData(Qt::UserRole, gap.Type == TCoverageGap::MotiveWithoutParameters ? gap.Motive : QString());
    }
    layout->addWidget(m_list);
    auto* buttons = new QDialogButtonBox(this);
    m_create = buttons->addButton(QStringLiteral("&Crear parámetros"), QDialogButtonBox::AcceptRole);
    m_create->setObjectName(QStringLiteral("CoberturaCrear"));
    QPushButton* close = buttons->addButton(QStringLiteral("Cerrar"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("CoberturaCerrar"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { RunGuarded(nullptr, [this] { UpdateButton(); }); });
    connect(m_list, &QListWidget::itemActivated, this, [this] { RunGuarded(nullptr, [this] { accept(); }); });

    m_empty->setVisible(m_gaps.isEmpty());
    m_list->setVisible(!m_gaps.isEmpty());
    m_create->setDefault(true);
    if (!m_gaps.isEmpty()) {
        m_list->setCurrentRow(0);
        m_list->setFocus();
    } else {
        close->setFocus();
    }
    // Called directly as well because with an empty list no row change ever fires, and the button
    // must still end up disabled.
    UpdateButton();
    // Wide enough for the longest line, within reason.
    const int lines = m_gaps.isEmpty() ? 0 : m_list->sizeHintForColumn(0);
    // A longest line of 400 pixels gives 460 and is raised to 520, one of 700 gives 760, and one
    // of 1200 is held at 1000.
    resize(std::clamp(lines + 60, 520, 1000), 320);
}

void TCoberturaDialog::UpdateButton()
{
    const QListWidgetItem* item = m_list->currentItem();
    // The list may have no current item, which disables the button just as a parameter gap does.
    m_create->setEnabled(item && !item->data(Qt::UserRole).toString().isEmpty());
}

void TCoberturaDialog::accept()
{
    // Only a motive without parameters can be opened; Enter elsewhere does nothing.
    const QListWidgetItem* item = m_list->currentItem();
    // The button, its Enter key and an activated list item all arrive here, so this test holds
    // even where the button's state is not consulted.
    const QString motive = item ? item->data(Qt::UserRole).toString() : QString();
    if (motive.isEmpty())
        return;
    // Stored before the dialog closes, so it is ready for whoever reads it on acceptance; closing
    // by reject leaves it empty.
    m_chosen = motive;
    QDialog::accept();
}
