#include "mail/envio.h"
#include "mail/smtp.h"
#include "support/apoio.h"

#include <QCoreApplication>

using namespace talonix;

// The clerk's guide explains every text the send log's "Mensagem" column can
// start with, so a new outcome cannot reach the log undocumented.
class TestGuia : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void explica_cada_resultado_data();
    void explica_cada_resultado();
};

void TestGuia::explica_cada_resultado_data()
{
    QTest::addColumn<QString>("inicio");
    for (const char* prefixo : smtp::prefixos_falha) {
        const QString texto = QString::fromUtf8(prefixo).trimmed();
        QTest::newRow(qPrintable(texto)) << texto;
    }
    // Written whole by the delivery and by the batch run.
    QTest::newRow("enviado") << QStringLiteral("Enviado");
    QTest::newRow("aceite antes de a ligação falhar") << QString::fromUtf8(aviso_mensagem_aceite).trimmed();
    QTest::newRow("sem endereço") << QStringLiteral("Email não encontrado no PDF");
    QTest::newRow("teste") << QStringLiteral("Teste enviado para o próprio remetente");
}

void TestGuia::explica_cada_resultado()
{
    QFETCH(QString, inicio);
    const QString guia = QString::fromUtf8(teste::ler_ficheiro(QStringLiteral(TALONIX_GUIA)));
    QVERIFY2(!guia.isEmpty(), TALONIX_GUIA);
    // As log text, in code format, the way the guide quotes what the log says.
    QVERIFY2(guia.contains(u'`' + inicio), qPrintable(QStringLiteral("o guia não explica «%1»").arg(inicio)));
}

TALONIX_TEST_MAIN_CORE(TestGuia)
#include "tst_guia.moc"
