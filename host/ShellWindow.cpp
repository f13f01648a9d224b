#include "ShellWindow.h"

#include "ShellOptions.h"

#include <SysUtils.h>

#include <QCloseEvent>
#include <QSettings>
#include <QCoreApplication>

namespace {

const char16_t* wide(const QString& text)
{
    return reinterpret_cast<const char16_t*>(text.utf16());
}

// What a module's error says, whatever it threw.
template <typename Call>
QString runGuarded(Call&& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("error desconocido");
    }
    return {};
}

} // namespace

ShellWindow::ShellWindow(const ModuleExports& exports, Reporter report, QWidget* parent)
    : QMainWindow(parent), m_exports(exports), m_report(std::move(report))
{
}

ShellWindow::~ShellWindow()
{
    releaseModule();
}

void ShellWindow::loadModule(const ShellOptions& options, const QString& user, const QString& password)
{
    // A load that fails half-way leaves what it created for BOpUnLoadDll to free.
    m_loaded = true;
    const HWND handle = m_exports.BOpLoadDllW(0, wide(options.protocol), wide(options.alias), wide(options.server),
                                              wide(user), wide(password), wide(options.company),
                                              wide(options.sessionParams), wide(options.versionAndDate));
    if (handle == 0)
        throw Exception(QStringLiteral("el módulo no devolvió ninguna ventana"));
    QWidget* widget = QWidget::find(static_cast<WId>(handle));
    if (!widget)
        throw Exception(QStringLiteral("la ventana 0x%1 que devolvió el módulo no es de este proceso")
                            .arg(handle, 0, 16));

    m_hosted = widget;
    setWindowTitle(widget->windowTitle());
    const QSize size = widget->size();
    m_forwardedSize = size;
    setCentralWidget(widget);
    widget->show();
    resize(size);
    // The window's place and size of the last run; a screenshot keeps the design size.
    if (options.screenshot.isEmpty())
        restoreGeometry(QSettings().value(QStringLiteral("shell/geometry")).toByteArray());
}

bool ShellWindow::releaseModule()
{
    if (!m_loaded)
        return true;
    m_loaded = false;
    if (m_hosted && centralWidget() == m_hosted)
        takeCentralWidget();
    const QString error = runGuarded([this] { m_exports.BOpUnLoadDll(); });
    // Whatever the module deleted later must go before its code is unloaded.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (error.isEmpty())
        return true;
    m_failed = true;
    m_report(QStringLiteral("Error al descargar el módulo: %1").arg(error));
    return false;
}

void ShellWindow::closeEvent(QCloseEvent* event)
{
    // The module's window is asked first: a pending change may keep it open.
    if (m_loaded && m_hosted && centralWidget() == m_hosted && !m_hosted->close()) {
        m_hosted->show();
        event->ignore();
        return;
    }
    QSettings().setValue(QStringLiteral("shell/geometry"), saveGeometry());
    releaseModule();
    event->accept();
}

void ShellWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    forwardSize();
}

// The layout has already given the central widget its new geometry when the window's
// resize event arrives. The module answers CambiarTamano by resizing the widget it gave
// us, and a relayout resizes it once more: only a size the module has not yet been told
// of is forwarded, and never from inside the module's own call.
void ShellWindow::forwardSize()
{
    if (!m_loaded || !m_hosted || m_forwarding || centralWidget() != m_hosted)
        return;
    const QSize size = m_hosted->size();
    if (size == m_forwardedSize)
        return;
    m_forwardedSize = size;
    m_forwarding = true;
    const QString error = runGuarded([&] { m_exports.CambiarTamano(size.width(), size.height()); });
    m_forwarding = false;
    if (!error.isEmpty())
        m_report(QStringLiteral("Error al cambiar el tamaño del módulo: %1").arg(error));
}
