#pragma once
// Coverage of the parameter table: the motives (NM_MDEJA) that have no parameter row
// (NM_LQMRE), and the parameter rows whose motive no longer exists.
#include <QDialog>
#include <QList>
#include <QString>
#include <optional>

class TCustomRemoteServer;
class QLabel;
class QListWidget;
class QPushButton;

struct TCoverageGap {
    enum Kind { MotiveWithoutParameters, ParametersWithoutMotive };
    Kind Type = MotiveWithoutParameters;
    int Company = 0;
    QString Motive;
    QString Name;   // the motive's name; empty for parameters without motive
};

// The gaps of one company, or of every company when none is given; ordered by company,
// then the motives without parameters, then the parameters without motive, each by code.
// Runs on the server through the provider that takes the client's command text, with the
// company as a bound parameter.
QList<TCoverageGap> CoverageGaps(TCustomRemoteServer* Server, std::optional<int> Company);

// "Empresa 1: el motivo 07 (Despido) no tiene parámetros." and alike.
QString CoverageLine(const TCoverageGap& Gap);

// The shell's headless check of every company: prints one line per gap to stdout and
// returns 1 when there is any gap, 0 when none.
int RevisarCobertura();

// The dialog of the form's "Motivos sin parámetros": lists the gaps of the current
// company; Enter (or "Crear parámetros") on a motive without parameters closes it with
// that motive chosen, Esc closes it without one.
class TCoberturaDialog : public QDialog {
    Q_OBJECT

public:
    TCoberturaDialog(const QList<TCoverageGap>& Gaps, QWidget* Parent = nullptr);
    // The motive chosen to create its parameters; empty when none.
    QString ChosenMotive() const { return m_chosen; }

    void accept() override;

private:
    void UpdateButton();

    QList<TCoverageGap> m_gaps;
    QListWidget* m_list = nullptr;
    QLabel* m_empty = nullptr;
    QPushButton* m_create = nullptr;
    QString m_chosen;
};
