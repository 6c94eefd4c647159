// Reads the payslips named on its command line on the review's worker threads,
// prints each address on a line of its own and ends, as the window does when
// the clerk closes it after the list was read.
// Usage: ler_e_sair <pdf>...
#include "batch/revisao.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    talonix::Revisao revisao;
    QObject::connect(&revisao, &talonix::Revisao::lido, &app, [](const QString&, const talonix::DadosPdf& dados) {
        std::printf("%s\n", qPrintable(dados.email.value_or(QString())));
    });
    QObject::connect(&revisao, &talonix::Revisao::terminada, &app, &QCoreApplication::quit);
    revisao.rever(app.arguments().mid(1));
    return revisao.a_ler() ? app.exec() : 0;
}
