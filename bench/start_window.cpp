// The start benchmark's raw baseline: a bare Qt Widgets window, a main window with one
// label, which measures its first paint with the shell's own probe (FirstPaintProbe.h).
#include "FirstPaintProbe.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Borvan"));
    window.setCentralWidget(new QLabel(QStringLiteral("Borvan")));
    window.resize(800, 600);
    FirstPaintProbe::watch(&window);
    window.show();
    return app.exec();
}
