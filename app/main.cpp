#include "app/mainwindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    talonix::MainWindow janela;
    janela.show();
    return app.exec();
}
