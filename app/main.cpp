#include "app/mainwindow.h"
#include "app/traducao.h"
#include "app/uma_copia.h"
#include "mail/sigilo.h"

#include <QApplication>

namespace {
// The program speaks to the user through its windows and the send log only;
// nothing Qt or a library reports goes to a console.
void silenciar(QtMsgType, const QMessageLogContext&, const QString&) { }
} // namespace

int main(int argc, char* argv[])
{
    talonix::apagar_memoria_do_openssl();
    qInstallMessageHandler(silenciar);
    QApplication app(argc, argv);
    talonix::instalar_traducao_qt(app);
    const talonix::UmaCopia copia;
    if (!copia.obtida()) {
        return talonix::codigo_pasta_ocupada;
    }
    talonix::MainWindow janela;
    janela.show();
    return app.exec();
}
