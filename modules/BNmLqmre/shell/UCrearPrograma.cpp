#include "UCrearPrograma.h"

#include "DLLUFORM.h"
#include "DNmLqmre.h"
#include "RNmLqmre.h"
#include "ShellServices.h"
#include "UCobertura.h"
#include "UExportarListado.h"
#include "UNmLqmre.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

QPointer<TfrmFormaMaestro> hostedForm;

// Watches the paint events of the application for the first one of a widget in the hosted
// form's window, then creates Captura once that paint pass is over, and goes. A child of
// the form's widget, so that an unload before any paint takes it along.
class TCapturaAfterFirstPaint : public QObject {
public:
    explicit TCapturaAfterFirstPaint(QWidget* form) : QObject(form), m_form(form)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->window() == m_form->window()) {
            QCoreApplication::instance()->removeEventFilter(this);
            QTimer::singleShot(0, m_form, [] {
                if (hostedForm)
                    RunGuarded(hostedForm, [] { CrearCaptura(); });
            });
            deleteLater();
        }
        return false;
    }

private:
    QWidget* m_form;
};

} // namespace

void CrearPrograma()
{
    Application->CreateForm(DtmNmLqmre);
    Application->CreateForm(FrmNmLqmre);
    Application->CreateForm(RptNmLqmre);
    hostedForm = FrmNmLqmre;
    new TCapturaAfterFirstPaint(FrmNmLqmre->Widget());
    // The shell may ask for a listing without showing any window.
    SetModuleListingExporter(ExportarListado);
    SetModuleCoverageCheck(RevisarCobertura);
}

void LiberarPrograma()
{
    SetModuleListingExporter({});
    SetModuleCoverageCheck({});
    if (Captura)
        FreeAndNil(Captura);
    if (RptNmLqmre)
        FreeAndNil(RptNmLqmre);
    if (FrmNmLqmre) {
        // An unload cannot be refused: the form's close handling runs (it saves an edit
        // still pending), but nobody is asked whether to stay.
        FrmNmLqmre->OnCloseQuery = nullptr;
        FrmNmLqmre->Close();
        FreeAndNil(FrmNmLqmre);
    }
    if (DtmNmLqmre)
        FreeAndNil(DtmNmLqmre);
}

TfrmFormaMaestro* HostedForm()
{
    return hostedForm;
}
