#pragma once
// The main window: hosts the widget a module returns from its load function, forwards
// resizes of the central area to the module and unloads it when the window closes.
#include "ModuleAbi.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>

struct ShellOptions;

class ShellWindow : public QMainWindow {
    Q_OBJECT
public:
    using Reporter = std::function<void(const QString& message)>;

    ShellWindow(const ModuleExports& exports, Reporter report, QWidget* parent = nullptr);
    ~ShellWindow() override;

    // Calls BOpLoadDllW with the session's arguments and hosts the widget whose handle it
    // returns. Lets the module's errors through and throws Exception when the handle is
    // no widget of this process; releaseModule() unloads the module in every case.
    void loadModule(const ShellOptions& options, const QString& user, const QString& password);

    // Takes the hosted widget back out of the window, so that the window does not free
    // what the module frees, and calls BOpUnLoadDll. Does nothing the second time.
    // Returns false when the module raised an error, which has then been reported.
    bool releaseModule();

    bool moduleFailed() const { return m_failed; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void forwardSize();

    const ModuleExports& m_exports;
    Reporter m_report;
    QPointer<QWidget> m_hosted;
    bool m_loaded = false;
    bool m_failed = false;
    bool m_forwarding = false;
    QSize m_forwardedSize; // the size the module last heard of, in pixels
};
