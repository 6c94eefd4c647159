// TLS at the edges: a server that ends TLS with close_notify and keeps TCP
// open, a server that floods the client while it writes, and certificates
// that fail verification, each with the exact outcome text.
#include "mail/smtp.h"
#include "support/apoio.h"
#include "support/apoio_smtp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

using namespace talonix;
using talonix::teste::linha_comeca;
using talonix::teste::Registo;

namespace {

Mensagem mensagem_simples() { return { "Subject: teste\r\n\r\nfim\r\n", {} }; }

std::optional<QString> entregar(int porta, const Mensagem& mensagem = mensagem_simples())
{
    auto falha
        = smtp::entregar(teste::conta_local(QString::number(porta)), QStringLiteral("ana@exemplo.pt"), mensagem).falha;
    return falha ? std::optional(smtp::texto_da_falha(*falha)) : std::nullopt;
}

} // namespace

class TesteSmtpTls : public teste::TesteSmtp {
    Q_OBJECT

private Q_SLOTS:
    // A server that ends TLS with close_notify and leaves TCP open: the close
    // is seen at once, at any step, not after the time-out.
    void fim_tls_visto_de_imediato_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QJsonObject>("respostas");
        QTest::addColumn<QString>("esperado");

        const QString fechada = QStringLiteral("Erro inesperado: leitura da resposta: ligação fechada pelo servidor");
        for (const bool tls : { false, true }) {
            const char* modo = tls ? "465 " : "587 ";
            auto linha = [&](const char* nome) -> QTestData& {
                return QTest::newRow((QByteArray(modo) + nome).constData()) << tls;
            };
            linha("depois da resposta ao MAIL") << QJsonObject { { "MAIL", "250 2.1.0 ok\n@fim_tls" } } << fechada;
            linha("depois dos dados") << QJsonObject { { "FIM_DADOS", "@fim_tls" } } << fechada;
            linha("em vez da resposta ao QUIT")
                << QJsonObject { { "QUIT", "@fim_tls" } } << "Erro inesperado: QUIT: ligação fechada pelo servidor";
            // The usual way to end a session: QUIT has its answer.
            linha("depois da resposta ao QUIT") << QJsonObject { { "QUIT", "221 2.0.0 adeus\n@fim_tls" } } << QString();
        }
        QTest::newRow("465 em vez da saudação") << true << QJsonObject { { "saudacao", "@fim_tls" } } << fechada;
    }

    void fim_tls_visto_de_imediato()
    {
        QFETCH(bool, tls);
        QFETCH(QJsonObject, respostas);
        QFETCH(QString, esperado);
        const auto roteiro = teste::roteiro_no_modo(*ca_, tls, respostas);
        QVERIFY(roteiro->pronto());
        QElapsedTimer relogio;
        relogio.start();
        QCOMPARE(entregar(roteiro->porta()).value_or(QString()), esperado);
        // The server holds TCP open for 30 s: only a close seen as it
        // happened ends the delivery well inside the time-out.
        QVERIFY2(relogio.elapsed() < teste::tempo_limite_testes_ms / 2, qPrintable(QString::number(relogio.elapsed())));
    }

    // A server that keeps sending while the message goes out: what the client
    // holds of it stays bounded, and the delivery fails as soon as more came
    // than any reply can be.
    void inundacao_durante_o_envio_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("465") << true;
        QTest::newRow("587") << false;
    }

    void inundacao_durante_o_envio()
    {
        QFETCH(bool, tls);
        const qint64 envio = teste::maximo_tcp(QStringLiteral("tcp_wmem"));
        const qint64 rececao = teste::maximo_tcp(QStringLiteral("tcp_rmem"));
        QVERIFY(envio > 0 && rececao > 0);
        // Our buffers (the TLS layer's and the socket's), the two kernels'
        // and a little of the server's own: all the flood could ever fill.
        const qint64 limite = 3 * smtp::maximo_leitura + rececao + envio + 1024 * 1024;
        const auto roteiro = teste::roteiro_no_modo(*ca_, tls, {}, { { "inundacao", 2 * limite } });
        QVERIFY(roteiro->pronto());
        // More than the kernel can buffer (the server reads nothing while it
        // floods), so the write is still going when the flood arrives.
        const QByteArray linha = QByteArray(998, 'a') + "\r\n";
        const Mensagem grande { "Subject: grande\r\n\r\n" + linha.repeated((envio + 4 * 1024 * 1024) / linha.size()),
            {} };

        QCOMPARE(entregar(roteiro->porta(), grande).value_or(QString()),
            QStringLiteral("Erro inesperado: envio para o servidor: o servidor enviou mais dados do que cabem numa "
                           "resposta"));
        qint64 enviados = -1;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const Registo& r : roteiro->recebido()) {
                    enviados = std::max(enviados, r.inundacao);
                }
                return enviados >= 0;
            }(),
            10000);
        QVERIFY2(enviados < limite, qPrintable(QStringLiteral("%1 >= %2").arg(enviados).arg(limite)));
    }

    // Every certificate failure in words a clerk can pass on, on both paths
    // to TLS; AUTH never goes out.
    void certificado_recusado_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("defeito"); // empty: a valid certificate for another name
        QTest::addColumn<QString>("motivo");

        for (const bool tls : { false, true }) {
            const char* modo = tls ? "465 " : "587 ";
            auto linha = [&](const char* nome) -> QTestData& {
                return QTest::newRow((QByteArray(modo) + nome).constData()) << tls;
            };
            linha("outro nome") << QString() << "o certificado do servidor foi emitido para outro nome (outro.example)";
            linha("expirado") << "expirado"
                              << "o certificado do servidor expirou";
            linha("ainda não válido") << "futuro"
                                      << "o certificado do servidor ainda não é válido";
            linha("autoassinado") << "autoassinado"
                                  << "o certificado do servidor é autoassinado";
            linha("autoridade desconhecida") << "desconhecido"
                                             << "o certificado do servidor foi emitido por uma autoridade desconhecida";
        }
    }

    void certificado_recusado()
    {
        QFETCH(bool, tls);
        QFETCH(QString, defeito);
        QFETCH(QString, motivo);
        const auto [certificado, chave]
            = defeito.isEmpty() ? std::pair(ca_->certificado_alheio(), ca_->chave_alheia()) : ca_->com_defeito(defeito);
        QVERIFY(!certificado.isEmpty());
        const auto roteiro = teste::roteiro_no_modo(*ca_, tls, {},
            { { "cert", teste::caminho_partilhado(certificado) }, { "chave", teste::caminho_partilhado(chave) } });
        QVERIFY(roteiro->pronto());
        const QString passo
            = tls ? QStringLiteral("ligação a 127.0.0.1:%1").arg(roteiro->porta()) : QStringLiteral("STARTTLS");
        QCOMPARE(entregar(roteiro->porta()).value_or(QString()),
            QStringLiteral("Erro inesperado: %1: falha de TLS: %2").arg(passo, motivo));
        QVERIFY(!linha_comeca(roteiro->recebido(), QStringLiteral("AUTH")));
    }
};

TALONIX_TEST_MAIN_CORE(TesteSmtpTls)
#include "tst_smtp_tls.moc"
