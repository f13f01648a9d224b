#pragma once
// The value-list dialog: lists the rows of a look-up query, searches them and copies the
// chosen row's values into the record being edited.
#include "Forms.h"
#include "StringList.h"

#include <QPointer>
#include <functional>

class TBPField;
class TBSDBQbe;
class TBorvanDBgrid;
class TBNavegador;
class TBsCmbCodigo;
class TBitBtn;
class TCustomRemoteServer;
class TDataSet;
class TDataSource;
class TEdit;
class TField;
class TImage;
class TLabel;
class TPanel;
class TSpeedButton;
class SClientDataSet;

class TCaptura : public TForm {
    Q_OBJECT

public:
    explicit TCaptura(TComponent* AOwner = nullptr);
    ~TCaptura() override;

    // One request from a lookup button: the list opens at once when the button's tag is 0.
    bool MostrarCapturaPField(TBPField* boton);
    // One whole request; expects BotonActual and FBoAbrir set for it.
    bool MostrarCaptura(TCustomRemoteServer* conexion, TDataSet* dataSet, const TStringList& sql,
                        const TStringList& variables, const TStringList& destino, TStringList& valores,
                        TStringList& titulos, const QString& titulo);

    void FormShow(TObject* Sender);
    void CdsTmpAfterOpen(TDataSet* DataSet);
    void Datos1DataChange(TObject* Sender, TField* Field);
    void BitBtnAceptarClick(TObject* Sender);
    void DBGrid1DblClick(TObject* Sender);
    void CmbCamposClick(TObject* Sender);
    void edtBusquedaKeyPress(TObject* Sender, QChar& Key);
    void edtBusquedaChange(TObject* Sender);
    void SpeedButton1Click(TObject* Sender);

    TLabel* Label3 = nullptr;
    TBsCmbCodigo* CmbCampos = nullptr;
    TLabel* Label4 = nullptr;
    TEdit* edtBusqueda = nullptr;
    TLabel* Label5 = nullptr;
    TEdit* edtValor = nullptr;
    TSpeedButton* SpeedButton1 = nullptr;
    TBorvanDBgrid* DBGrid1 = nullptr;
    TBNavegador* BNavegador1 = nullptr;
    TPanel* Panel2 = nullptr;
    TBitBtn* BitBtnAceptar = nullptr;
    TBitBtn* BitBtn2 = nullptr;
    TBSDBQbe* BSDBQbe1 = nullptr;
    TBitBtn* BitBtn3 = nullptr;
    TPanel* sistemas = nullptr;
    TImage* ImgBorvan = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* LblVersion = nullptr;
    TDataSource* Datos1 = nullptr;
    SClientDataSet* CdsTmp = nullptr;

    // Called with the look-up's rows each time they are listed (the open on show and every
    // query), before the person picks one: the caller may keep what they say.
    std::function<void(TDataSet*)> OnListed;

    bool FBoAbrir = true;
    TStringList* FValores = nullptr;
    TStringList* FVariables = nullptr;
    TStringList* FDestino = nullptr;
    TDataSet* FDataSet = nullptr;

protected:
    QString DesignFile() const override { return QStringLiteral(":/BNmLqmre/forms/Captura.json"); }
    void BindComponents() override;

private:
    // The accept of Aceptar and of a double click; an error (a destination the target
    // refuses) ends it and reaches the caller.
    void Aceptar();
};

extern TCaptura* Captura;

// Captura, created (owned by the application object) when it does not exist yet. The
// module creates it once the maintenance form has painted, or earlier at its first use.
TCaptura* CrearCaptura();

// The lookup button of the current request.
extern QPointer<TBPField> BotonActual;
// The current request's titles list itself; null outside a request.
extern TStringList* TitulosActuales;
// True once the current request's row was accepted by a double click.
extern bool AceptadoDobleClick;
// The last good text of the incremental search box, kept from one request to the next.
extern QString UltimaBusqueda;
