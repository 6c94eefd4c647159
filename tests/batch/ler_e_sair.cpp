// Reads the payslips named on its command line on the review's worker threads,
// prints each address on a line of its own and ends, as the window does when
// the clerk closes it after the list was read. With --sair-apos, it ends after
// that many milliseconds whatever is still being read, as the window does when
// closed in the middle of the review.
// Usage: ler_e_sair [--sair-apos <ms>] <pdf>...
#include "batch/revisao.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList ficheiros = app.arguments().mid(1);
    auto revisao = std::make_unique<talonix::Revisao>();
    if (ficheiros.size() >= 2 && ficheiros.first() == QStringLiteral("--sair-apos")) {
        QTimer::singleShot(ficheiros[1].toInt(), &app, [&revisao, &app] {
            revisao.reset();
            app.quit();
        });
        ficheiros = ficheiros.mid(2);
    }
    QObject::connect(revisao.get(), &talonix::Revisao::lido, &app, [](const QString&, const talonix::DadosPdf& dados) {
        std::printf("%s\n", qPrintable(dados.email.value_or(QString())));
    });
    QObject::connect(revisao.get(), &talonix::Revisao::terminada, &app, &QCoreApplication::quit);
    revisao->rever(ficheiros);
    return revisao->a_ler() ? app.exec() : 0;
}
