#pragma once
// Client datasets: rows fetched from a provider of the application server, edited locally
// with a change log, and sent back as a delta.
#include "DB.h"

#include "AppServer.h"

struct TClientDataSetPrivate;

// A connection to an application server. The suite's connection component derives from
// it and says how the server is reached.
class DB_EXPORT TCustomRemoteServer : public TComponent {
    Q_OBJECT
    Q_PROPERTY(bool Connected READ Connected WRITE SetConnected)

public:
    explicit TCustomRemoteServer(TComponent* AOwner = nullptr);
    ~TCustomRemoteServer() override;
    void Loaded() override;

    bool Connected() const { return m_connected; }
    // Set from a design file, the connection waits until the whole file is loaded.
    void SetConnected(bool connected);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }
    // The server, connecting first when needed.
    virtual IAppServer* GetServer();
    // How many times the connection's datasets have asked the server for rows, counted on
    // this side whatever the transport (in-process or the service); it survives reconnects.
    int RecordRequestCount() const { return m_recordRequests; }

    TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

protected:
    // Reaches the server; a failure is an exception carrying the reason.
    virtual void DoConnect() = 0;
    virtual void DoDisconnect() = 0;
    // The connected server's interface; only called while connected.
    virtual IAppServer* AppServer() const = 0;

private:
    friend class TClientDataSet;   // counts its requests for rows

    bool m_connected = false;
    bool m_streamedConnected = false;
    int m_recordRequests = 0;
};

enum TReconcileAction { raSkip, raAbort, raMerge, raCorrect, raCancel, raRefresh };
enum TUpdateStatus { usUnmodified, usModified, usInserted, usDeleted };

class TClientDataSet;
using TReconcileErrorEvent = std::function<void(TClientDataSet* DataSet, const QString& Message,
                                                TUpdateKind UpdateKind, TReconcileAction& Action)>;

class DB_EXPORT TClientDataSet : public TDataSet {
    Q_OBJECT
    Q_PROPERTY(TCustomRemoteServer* RemoteServer READ RemoteServer WRITE SetRemoteServer)
    Q_PROPERTY(QString ProviderName READ ProviderName WRITE SetProviderName)
    Q_PROPERTY(QString CommandText READ CommandText WRITE SetCommandText)

public:
    explicit TClientDataSet(TComponent* AOwner = nullptr);
    ~TClientDataSet() override;

    TCustomRemoteServer* RemoteServer() const;
    void SetRemoteServer(TCustomRemoteServer* server);
    QString ProviderName() const;
    void SetProviderName(const QString& name);
    QString CommandText() const;
    // Rebuilds Params from the text's markers, empty.
    void SetCommandText(const QString& text);
    TParams& Params();
    // Column definitions: filled from the packet on open; CreateDataSet builds fields
    // from them when none are declared.
    std::vector<TFieldDef>& FieldDefs();
    // "Params" and "FieldDefs" lists of a design file.
    bool ReadProperty(const QString& name, const QJsonValue& value) override;

    // Opens an empty local dataset on the declared fields, or on FieldDefs; no provider.
    void CreateDataSet();
    // Removes every row and forgets the change log.
    void EmptyDataSet();

    // Rows inserted, modified or deleted since the last fetch or merge.
    int ChangeCount() const;
    // The status of the current row in the change log.
    TUpdateStatus UpdateStatus() const;
    // The server's message for the current row's last refused change; empty when none.
    QString UpdateErrorMessage() const;
    // The change log as the provider receives it.
    TDelta Delta() const;
    // Sends the change log. Rows applied leave the log; refused rows stay in it with the
    // server's message (OnReconcileError may decide otherwise). Returns the error count.
    // The applied rows leave before OnReconcileError runs, so a handler that raises leaves
    // only refused rows behind; a request that fails as a whole leaves the log as it was.
    int ApplyUpdates(int MaxErrors);
    // The changes become the rows as fetched.
    void MergeChangeLog();
    // Undoes every logged change.
    void CancelUpdates();
    // A change the server refused waits in the log (Cancel in browse state undoes it).
    bool CanCancelStored() const override;
    // Undoes the logged change of the current row.
    void RevertRecord();

    TReconcileErrorEvent OnReconcileError;
    // Each time a part of a fetch's rows has arrived, with the rows received so far; they
    // become the dataset's rows once the last part is in.
    std::function<void(TClientDataSet* DataSet, int RowsReceived)> OnRowsReceived;

protected:
    // The command text and parameters as they go to the provider; a derived dataset may
    // narrow them (the command text the dataset shows stays as it was set).
    virtual void PrepareRequest(QString& CommandText, TParamList& Params) const;
    void InternalOpen() override;
    void InternalClose() override;
    int InternalRefresh(int Index) override;
    void RecordStored(int RowId, bool Inserted, const TRow& Before) override;
    void RecordRemoved(int RowId, int Index, const TRow& Values) override;
    // Cancel with no pending edit undoes the changes the server refused at the last
    // ApplyUpdates (a refused new row goes, a refused delete comes back), so that a row the
    // server would not take can always be given up.
    void CancelStored() override;

private:
    IAppServer* Server();
    void Fetch();
    void BindFields(const TDataPacket& packet, std::vector<int>& columnOfField);
    void RevertEntry(int rowId);

    std::unique_ptr<TClientDataSetPrivate> c;
};
