// SMTP PIPELINING (RFC 2920): how the commands reach a server that offers
// it, and the refusals that only a group of commands can meet.
#include "apoio_smtp.h"
#include "mail/smtp.h"
#include "support/apoio.h"

#include <QDir>
#include <QtTest>

using namespace talonix;
using talonix::teste::entregar_local;
using talonix::teste::Registo;
using talonix::teste::ServidorRoteiro;

namespace {

// The reads of the connection that brought the commands with these verbs
// ("." for the data's end), in order, each once.
QList<int> leituras(const QList<Registo>& registos, const QStringList& verbos)
{
    QList<int> vistas;
    for (const Registo& r : registos) {
        const QString verbo = r.dados ? QStringLiteral(".") : r.linha.section(u' ', 0, 0).section(u':', 0, 0);
        if (verbos.contains(verbo) && !vistas.contains(r.leitura)) {
            vistas << r.leitura;
        }
    }
    return vistas;
}

} // namespace

class TesteSmtpPipelining : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<teste::AutoridadeTeste> ca_;

    std::unique_ptr<ServidorRoteiro> com_pipelining(bool tls, const QJsonObject& respostas, bool oferecido = true)
    {
        return teste::roteiro_no_modo(*ca_, tls, respostas, { { "pipelining", oferecido } });
    }

private Q_SLOTS:
    void initTestCase()
    {
        ca_ = std::make_unique<teste::AutoridadeTeste>(QDir::currentPath());
        QVERIFY(ca_->valida());
        ca_->confiar();
        smtp::parametros().tempo_limite_ms = teste::tempo_limite_testes_ms;
    }

    void cleanup() { teste::repor_parametros_smtp(); }

    // With PIPELINING the server reads RCPT and DATA whatever it said to the
    // command before, as real servers answer: the first refusal is the
    // outcome, and a DATA accepted all the same gets the data's end alone.
    void recusa_com_pipelining_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QJsonObject>("respostas");
        QTest::addColumn<QString>("esperado");
        QTest::addColumn<bool>("ponto_sozinho");

        const QString remetente_recusado
            = QStringLiteral("Remetente rejeitado (SMTPSenderRefused): 550 5.7.1 Não autorizado (rh@empresa.pt)");
        const QString destinatario_recusado
            = QStringLiteral("Destinatário rejeitado (SMTPRecipientsRefused): ana@exemplo.pt: 550 5.1.1 User unknown");
        const QString mail_550 = QStringLiteral("550 5.7.1 Não autorizado");
        const QString rcpt_550 = QStringLiteral("550 5.1.1 User unknown");
        for (const bool tls : { false, true }) {
            const QByteArray modo(tls ? "465 " : "587 ");
            auto linha
                = [&](const char* nome) -> QTestData& { return QTest::newRow((modo + nome).constData()) << tls; };
            linha("MAIL 550, RCPT e DATA 503") << QJsonObject { { "MAIL", mail_550 },
                { "RCPT", "503 5.5.1 Falta o MAIL" }, { "DATA", "503 5.5.1 Faltam destinatários" } }
                                               << remetente_recusado << false;
            linha("MAIL 550, DATA 354 ainda assim")
                << QJsonObject { { "MAIL", mail_550 }, { "RCPT", "503 5.5.1 Falta o MAIL" } } << remetente_recusado
                << true;
            linha("MAIL 550, RCPT sem código")
                << QJsonObject { { "MAIL", mail_550 }, { "RCPT", "ok" } } << remetente_recusado << false;
            linha("RCPT 550, DATA 554") << QJsonObject { { "RCPT", rcpt_550 },
                { "DATA", "554 5.5.1 Sem destinatários válidos" } }
                                        << destinatario_recusado << false;
            linha("RCPT 550, DATA 354 ainda assim")
                << QJsonObject { { "RCPT", rcpt_550 } } << destinatario_recusado << true;
            linha("RCPT 550, fechada no DATA")
                << QJsonObject { { "RCPT", rcpt_550 }, { "DATA", "@fechar" } } << destinatario_recusado << false;
            linha("DATA 554") << QJsonObject { { "DATA", "554 5.5.1 Sem destinatários" } }
                              << QStringLiteral("Erro de dados (SMTPDataError): 554 5.5.1 Sem destinatários") << false;
        }
    }

    void recusa_com_pipelining()
    {
        QFETCH(bool, tls);
        QFETCH(QJsonObject, respostas);
        QFETCH(QString, esperado);
        QFETCH(bool, ponto_sozinho);
        const auto roteiro = com_pipelining(tls, respostas);
        QVERIFY(roteiro->pronto());

        QCOMPARE(entregar_local(roteiro->porta()).value_or(QString()), esperado);

        const QList<Registo> registos = roteiro->recebido();
        QCOMPARE(leituras(registos, { "MAIL", "RCPT", "DATA" }).size(), 1);
        QList<QByteArray> dados;
        for (const Registo& r : registos) {
            if (r.dados) {
                dados << *r.dados;
            }
        }
        // Not one byte of the payslip behind a refused envelope.
        QCOMPARE(dados, ponto_sozinho ? QList<QByteArray> { QByteArray() } : QList<QByteArray> {});
    }

    // How the commands reach the server: with PIPELINING, MAIL FROM, RCPT TO
    // and DATA in one write, the data only after their replies, and QUIT in
    // the write that ends the data; without it, one command at a time.
    void comandos_agrupados_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("pipelining");
        QTest::addColumn<QList<QStringList>>("escritas");
        const QList<QStringList> em_grupo { { "AUTH" }, { "MAIL", "RCPT", "DATA" }, { ".", "QUIT" } };
        const QList<QStringList> um_a_um { { "AUTH" }, { "MAIL" }, { "RCPT" }, { "DATA" }, { "." }, { "QUIT" } };
        QTest::newRow("465 pipelining") << true << true << em_grupo;
        QTest::newRow("587 pipelining") << false << true << em_grupo;
        QTest::newRow("465 sem pipelining") << true << false << um_a_um;
        QTest::newRow("587 sem pipelining") << false << false << um_a_um;
    }

    void comandos_agrupados()
    {
        QFETCH(bool, tls);
        QFETCH(bool, pipelining);
        QFETCH(QList<QStringList>, escritas);
        const auto roteiro = com_pipelining(tls, {}, pipelining);
        QVERIFY(roteiro->pronto());

        QCOMPARE(entregar_local(roteiro->porta()), std::nullopt);

        const QList<Registo> registos = roteiro->recebido();
        QList<QStringList> obtidas;
        for (const int leitura : leituras(registos, { "AUTH", "MAIL", "RCPT", "DATA", ".", "QUIT" })) {
            QStringList verbos;
            for (const Registo& r : registos) {
                if (r.leitura == leitura && r.tls) {
                    verbos << (r.dados ? QStringLiteral(".") : r.linha.section(u' ', 0, 0).section(u':', 0, 0));
                }
            }
            obtidas << verbos;
        }
        QCOMPARE(obtidas, escritas);
        const auto dados = std::find_if(registos.begin(), registos.end(), [](const Registo& r) { return r.dados; });
        QVERIFY(dados != registos.end());
        QCOMPARE(*dados->dados, QByteArray("Subject: teste\r\n\r\n..linha com ponto\r\nfim\r\n"));
    }
};

TALONIX_TEST_MAIN_CORE(TesteSmtpPipelining)
#include "tst_smtp_pipelining.moc"
