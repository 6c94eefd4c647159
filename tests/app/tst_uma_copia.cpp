// One copy of the program per working folder. The real program, started as the
// clerk starts it (offscreen here): a second start in the same folder ends at
// once and touches no file, and a copy killed with no chance to clean up does
// not keep the next start out.
#include "app/uma_copia.h"
#include "gui/dialogos.h"
#include "support/apoio.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace talonix;

namespace {

QString trinco() { return QString::fromLatin1(LOCK_FILE); }

struct Estado {
    QByteArray bytes;
    QDateTime modificado;
    bool operator==(const Estado&) const = default;
};

// Every file in the working folder, hidden ones included, as it stands.
QMap<QString, Estado> retrato()
{
    QMap<QString, Estado> ficheiros;
    for (const QFileInfo& info : QDir().entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        ficheiros.insert(info.fileName(), { teste::ler_ficheiro(info.filePath()), info.lastModified() });
    }
    return ficheiros;
}

// The process the lock names (its first line); 0 when there is none.
qint64 dono_do_trinco() { return teste::ler_ficheiro(trinco()).split('\n').value(0).toLongLong(); }

// The program, in the working folder, as a double click starts it.
std::unique_ptr<QProcess> abrir_programa()
{
    auto programa = std::make_unique<QProcess>();
    programa->setProgram(QStringLiteral(TALONIX_PROGRAMA));
    programa->start();
    return programa;
}

// Started, and holding the folder.
bool aberto(QProcess& programa)
{
    return programa.waitForStarted(30000)
        && QTest::qWaitFor([&] { return dono_do_trinco() == programa.processId(); }, 60000);
}

} // namespace

class TestUmaCopia : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QFile::remove(trinco()); }

    void segunda_copia_e_avisada();
    void programa_real_uma_vez_por_pasta();
    void pasta_so_de_leitura_nao_impede();
};

void TestUmaCopia::segunda_copia_e_avisada()
{
    dialogos::Simulacao simulacao;
    auto primeira = std::make_unique<UmaCopia>();
    QVERIFY(primeira->obtida());
    QVERIFY(simulacao.mensagens().empty());
    {
        const UmaCopia segunda;
        QVERIFY(!segunda.obtida());
    }
    QCOMPARE(simulacao.mensagens().size(), std::size_t { 1 });
    QCOMPARE(simulacao.mensagens()[0].tipo, dialogos::Mensagem::Tipo::Aviso);
    QCOMPARE(simulacao.mensagens()[0].titulo, QStringLiteral("Aviso"));
    QCOMPARE(simulacao.mensagens()[0].texto, QStringLiteral("O Talonix já está aberto nesta pasta."));

    // Closed normally, the first leaves nothing behind.
    primeira.reset();
    QVERIFY(!QFileInfo::exists(trinco()));
    const UmaCopia terceira;
    QVERIFY(terceira.obtida());
}

void TestUmaCopia::programa_real_uma_vez_por_pasta()
{
    // Files a second copy could touch: the settings, the key, a log with a row.
    teste::escrever_ficheiro(QStringLiteral("config.json"), "{\n    \"email_remetente\": \"rh@empresa.pt\"\n}");
    teste::escrever_ficheiro(QStringLiteral(".key"), "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=");
    teste::escrever_ficheiro(QStringLiteral("log_envios.csv"),
        "\xEF\xBB\xBF"
        "Data/Hora,Ficheiro,Email,Resultado,Mensagem\n2026-01-01 10:00:00,a.pdf,a@x.pt,Sucesso,Enviado\n");

    const auto primeira = abrir_programa();
    QVERIFY2(aberto(*primeira), primeira->readAllStandardError().constData());
    const QMap<QString, Estado> antes = retrato();

    const auto segunda = abrir_programa();
    QVERIFY(segunda->waitForFinished(60000));
    QCOMPARE(segunda->exitStatus(), QProcess::NormalExit);
    QCOMPARE(segunda->exitCode(), codigo_pasta_ocupada);
    QCOMPARE(segunda->readAllStandardError(), QByteArray());
    QCOMPARE(retrato(), antes);
    QCOMPARE(primeira->state(), QProcess::Running);

    // Killed outright, the first leaves its lock; the next start takes over.
    primeira->kill();
    QVERIFY(primeira->waitForFinished(30000));
    QVERIFY(QFileInfo::exists(trinco()));
    const auto terceira = abrir_programa();
    QVERIFY2(aberto(*terceira), terceira->readAllStandardError().constData());
    QCOMPARE(terceira->state(), QProcess::Running);
    terceira->kill();
    QVERIFY(terceira->waitForFinished(30000));
}

void TestUmaCopia::pasta_so_de_leitura_nao_impede()
{
#ifndef Q_OS_UNIX
    QSKIP("Folder permissions that deny writing are set here with POSIX modes only.");
#else
    if (::geteuid() == 0) {
        QSKIP("root writes in a read-only folder, so no such folder can be made here.");
    }
    const QString pasta = QDir::current().filePath(QStringLiteral("so_leitura"));
    QVERIFY(QDir().mkdir(pasta));
    QVERIFY(QFile::setPermissions(pasta, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QVERIFY(QDir::setCurrent(pasta));
    dialogos::Simulacao simulacao;
    {
        const UmaCopia copia;
        QVERIFY(copia.obtida());
    }
    QVERIFY(QDir::setCurrent(QFileInfo(pasta).path()));
    QVERIFY(QFile::setPermissions(pasta, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(simulacao.mensagens().empty());
#endif
}

TALONIX_TEST_MAIN(TestUmaCopia)
#include "tst_uma_copia.moc"
