// The security mode that the port selects: implicit TLS on 465, STARTTLS on
// 587, on any other port STARTTLS first and then implicit TLS, the standard
// ports for port 0; and ports that are no port at all.
#include "apoio_smtp.h"
#include "mail/smtp.h"
#include "support/apoio.h"

#include <QDir>
#include <QTcpServer>
#include <QtTest>

using namespace talonix;
using talonix::teste::entregar_local;
using talonix::teste::linha_comeca;
using talonix::teste::Registo;
using talonix::teste::sem_credenciais_em_claro;
using talonix::teste::ServidorRoteiro;

class TesteSmtpPortas : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<teste::AutoridadeTeste> ca_;

    std::unique_ptr<ServidorRoteiro> iniciar(const QJsonArray& portas)
    {
        return std::make_unique<ServidorRoteiro>(*ca_, portas);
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

    // Port 0: attempt A on the plain standard port, which here offers AUTH in
    // clear and no STARTTLS; the password must wait for attempt B on the
    // implicit TLS port.
    void porta_zero_duas_tentativas()
    {
        const auto roteiro
            = iniciar({ QJsonObject { { "respostas", QJsonObject { { "EHLO", "250-roteiro\n250 AUTH PLAIN" } } } },
                QJsonObject { { "tls", true } } });
        QCOMPARE(roteiro->portas().size(), 2);
        smtp::parametros().porta_smtp = roteiro->porta(0);
        smtp::parametros().porta_smtps = roteiro->porta(1);
        QCOMPARE(entregar_local(QStringLiteral("0")), std::nullopt);

        const QList<Registo> registos = roteiro->recebido();
        sem_credenciais_em_claro(registos);
        QStringList em_a;
        QStringList em_b;
        for (const Registo& r : registos) {
            if (r.dados) {
                continue;
            }
            (r.porta == roteiro->porta(0) ? em_a : em_b) << r.linha.section(u' ', 0, 0);
        }
        // Attempt A is dropped without QUIT.
        QCOMPARE(em_a, QStringList { "EHLO" });
        QCOMPARE(em_b, (QStringList { "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT" }));
    }

    // Any other port: when attempt A fails at login, the reported outcome is
    // attempt B's, here a TLS failure against a plain server.
    void outra_porta_relata_a_tentativa_b()
    {
        const auto roteiro = iniciar({ QJsonObject { { "respostas", QJsonObject { { "AUTH", "535 5.7.8 Não" } } } } });
        QCOMPARE(entregar_local(roteiro->porta()).value_or(QString()),
            QStringLiteral("Erro inesperado: ligação a 127.0.0.1:%1: falha de TLS: a negociação com o servidor falhou "
                           "(error:0A00010B:SSL routines::wrong version number)")
                .arg(roteiro->porta()));
        const QList<Registo> registos = roteiro->recebido();
        sem_credenciais_em_claro(registos);
        QVERIFY(!linha_comeca(registos, QStringLiteral("QUIT")));
    }

    // Nothing listens on the port: both attempts are refused, and B's
    // refusal is the outcome.
    void ligacao_recusada()
    {
        QTcpServer livre;
        QVERIFY(livre.listen(QHostAddress::LocalHost));
        const QString porta = QString::number(livre.serverPort());
        livre.close();
        QCOMPARE(entregar_local(porta).value_or(QString()),
            QStringLiteral("Erro inesperado: ligação a 127.0.0.1:%1: ligação recusada").arg(porta));
    }

    void porta_invalida_data()
    {
        QTest::addColumn<QString>("porta");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("letras") << "abc"
                                << "porta inválida: «abc» não é um número inteiro";
        QTest::newRow("vazia") << ""
                               << "porta inválida: «» não é um número inteiro";
        QTest::newRow("decimal") << "587.0"
                                 << "porta inválida: «587.0» não é um número inteiro";
        QTest::newRow("acima de 65535") << "65536"
                                        << "porta inválida: 65536 está fora do intervalo de 0 a 65535";
        QTest::newRow("negativa") << "-25"
                                  << "porta inválida: -25 está fora do intervalo de 0 a 65535";
    }

    void porta_invalida()
    {
        QFETCH(QString, porta);
        QFETCH(QString, esperado);
        QCOMPARE(entregar_local(porta), "Erro inesperado: " + esperado);
    }

    // The standard ports themselves, where the machine lets us bind them: 25
    // offers AUTH in clear and no STARTTLS, 465 is implicit TLS, 587 refuses
    // STARTTLS.
    void portas_normais_data()
    {
        QTest::addColumn<QString>("porta");
        QTest::addColumn<QString>("esperado");
        QTest::addColumn<QStringList>("vistas");
        const QStringList entrega { "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT" };
        auto em = [](int porta, const QStringList& comandos) {
            QStringList vistas;
            for (const QString& c : comandos) {
                vistas << QStringLiteral("%1 %2").arg(porta).arg(c);
            }
            return vistas;
        };
        QTest::newRow("465 sem STARTTLS") << "465" << QString() << em(465, entrega);
        QTest::newRow("587 só STARTTLS") << "587"
                                         << "Erro inesperado: STARTTLS recusado: 454 4.7.0 TLS indisponível"
                                         << em(587, { "EHLO", "STARTTLS" });
        QTest::newRow("0: A em 25, B em 465") << "0" << QString() << em(25, { "EHLO" }) + em(465, entrega);
        QTest::newRow("25: A e B em 25") << "25"
                                         << "Erro inesperado: ligação a 127.0.0.1:25: " << em(25, { "EHLO" });
    }

    void portas_normais()
    {
        QFETCH(QString, porta);
        QFETCH(QString, esperado);
        QFETCH(QStringList, vistas);
        for (const int normal : { 25, 465, 587 }) {
            QTcpServer sonda;
            if (!sonda.listen(QHostAddress::LocalHost, static_cast<quint16>(normal))) {
                QSKIP("ports 25, 465 and 587 cannot be bound here");
            }
        }
        const QJsonObject em_claro { { "EHLO", "250-roteiro\n250 AUTH PLAIN LOGIN" } };
        const QJsonObject recusa { { "STARTTLS", "454 4.7.0 TLS indisponível" } };
        const auto roteiro = iniciar({ QJsonObject { { "porta", 25 }, { "respostas", em_claro } },
            QJsonObject { { "porta", 465 }, { "tls", true } },
            QJsonObject { { "porta", 587 }, { "respostas", recusa } } });
        QCOMPARE(roteiro->portas(), (QList<int> { 25, 465, 587 }));

        const QString obtido = entregar_local(porta).value_or(QString());
        QVERIFY2(esperado.isEmpty() ? obtido.isEmpty() : obtido.startsWith(esperado), qPrintable(obtido));
        QStringList recebidas;
        for (const Registo& r : roteiro->recebido()) {
            // Attempt B's TLS hello on the plain port is no command.
            if (!r.dados && !r.hello_tls) {
                recebidas << QStringLiteral("%1 %2").arg(r.porta).arg(r.linha.section(u' ', 0, 0));
            }
        }
        QCOMPARE(recebidas, vistas);
    }
};

TALONIX_TEST_MAIN_CORE(TesteSmtpPortas)
#include "tst_smtp_portas.moc"
