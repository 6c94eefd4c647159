// Which limit a run keeps for an account, and the product's clock: a wait that
// a stop request ends at once, from another thread.
#include "batch/relogio.h"
#include "batch/ritmo.h"
#include "settings/chaves.h"
#include "support/apoio.h"

#include <QCoreApplication>

#include <future>
#include <optional>

using namespace talonix;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<QString>)

class TestRitmo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void limite_efetivo_data();
    void limite_efetivo();
    void quando_retomar_data();
    void quando_retomar();
    void relogio_real_espera_ate_a_hora();
    void relogio_real_interrompido();
};

void TestRitmo::limite_efetivo_data()
{
    QTest::addColumn<QString>("servidor");
    QTest::addColumn<std::optional<QString>>("maximo"); // the key's value; none: no key
    QTest::addColumn<int>("limite");

    const std::optional<QString> sem_chave;
    const auto valor = [](const char* texto) { return std::optional(QString::fromUtf8(texto)); };
    QTest::newRow("Microsoft 365") << "smtp.office365.com" << sem_chave << 30;
    QTest::newRow("Outlook.com") << "smtp-mail.outlook.com" << sem_chave << 30;
    QTest::newRow("Gmail") << "smtp.gmail.com" << sem_chave << 60;
    QTest::newRow("maiusculas e ponto final") << " SMTP.Office365.COM. " << sem_chave << 30;
    QTest::newRow("outro servidor") << "mail.empresa.pt" << sem_chave << 0;
    QTest::newRow("nome que so comeca igual") << "smtp.office365.com.exemplo.pt" << sem_chave << 0;
    QTest::newRow("0 guardado") << "smtp.gmail.com" << valor("0") << 60;
    QTest::newRow("o do utilizador acima do conhecido") << "smtp.office365.com" << valor("45") << 45;
    QTest::newRow("o do utilizador abaixo do conhecido") << "smtp.gmail.com" << valor("10") << 10;
    QTest::newRow("o do utilizador noutro servidor") << "mail.empresa.pt" << valor(" 12 ") << 12;
    QTest::newRow("o maximo do campo") << "smtp.office365.com" << valor("1000") << 1000;
    // A value that is no whole number from 0 to the field's maximum is no
    // limit of the user's own: the run starts, at the provider's pace.
    QTest::newRow("acima do maximo do campo") << "smtp.office365.com" << valor("1001") << 30;
    QTest::newRow("numero enorme") << "smtp.gmail.com" << valor("99999999999999999999999") << 60;
    QTest::newRow("1e308 como o ficheiro o guarda") << "smtp.office365.com" << valor("1e+308") << 30;
    QTest::newRow("1e308 em texto") << "smtp.gmail.com" << valor("1e308") << 60;
    QTest::newRow("texto") << "smtp.office365.com" << valor("trinta") << 30;
    QTest::newRow("negativo") << "smtp.office365.com" << valor("-5") << 30;
    QTest::newRow("negativo noutro servidor") << "mail.empresa.pt" << valor("-5") << 0;
    QTest::newRow("fracao") << "smtp.gmail.com" << valor("2.5") << 60;
    QTest::newRow("vazio") << "mail.empresa.pt" << valor("") << 0;
}

void TestRitmo::limite_efetivo()
{
    QFETCH(QString, servidor);
    QFETCH(std::optional<QString>, maximo);
    QFETCH(int, limite);
    Config config = Config::object();
    config[chaves::servidor] = servidor.toStdString();
    if (maximo) {
        config[chaves::maximo_emails_por_minuto] = maximo->toStdString();
    }
    QCOMPARE(talonix::limite_efetivo(config), limite);
}

void TestRitmo::quando_retomar_data()
{
    QTest::addColumn<QString>("servidor");
    QTest::addColumn<QString>("quando");
    QTest::newRow("Microsoft 365")
        << "smtp.office365.com"
        << "Envie os restantes no dia seguinte: o Microsoft 365 limita os envios de cada conta por dia.";
    QTest::newRow("Outlook.com, maiusculas")
        << "SMTP-Mail.Outlook.com"
        << "Envie os restantes no dia seguinte: o Microsoft 365 limita os envios de cada conta por dia.";
    QTest::newRow("Gmail") << "smtp.gmail.com."
                           << "Envie os restantes daqui a 24 horas: o Gmail limita os envios de cada conta em cada "
                              "24 horas.";
    QTest::newRow("outro") << "mail.empresa.pt"
                           << "Envie os restantes mais tarde: o fornecedor do email diz quando a conta volta a poder "
                              "enviar.";
}

// After a stop at the limit, the summary says when and how to go on.
void TestRitmo::quando_retomar()
{
    QFETCH(QString, servidor);
    QFETCH(QString, quando);
    Config config = Config::object();
    config[chaves::servidor] = servidor.toStdString();
    QCOMPARE(talonix::quando_retomar(servidor_conhecido(config)),
        quando
            + QStringLiteral("\nEscolha os mesmos recibos: os já enviados ficam assinalados.\n"
                             "As marcas duram enquanto o programa estiver aberto; depois, o registo diz quais "
                             "foram enviados."));
}

void TestRitmo::relogio_real_espera_ate_a_hora()
{
    RelogioReal relogio;
    QVERIFY(relogio.esperar_ate(relogio.agora() - 1s));
    const Relogio::Instante ate = relogio.agora() + 20ms;
    QVERIFY(relogio.esperar_ate(ate));
    QVERIFY(relogio.agora() >= ate);
}

void TestRitmo::relogio_real_interrompido()
{
    RelogioReal relogio;
    auto espera = std::async(std::launch::async, [&] { return relogio.esperar_ate(relogio.agora() + 1h); });
    // Most likely asleep by now; either way the stop must end its wait.
    QTest::qSleep(100);
    relogio.interromper();
    QCOMPARE(espera.wait_for(10s), std::future_status::ready);
    QVERIFY(!espera.get());
    // A stop holds for every later wait too.
    QVERIFY(!relogio.esperar_ate(relogio.agora() + 1h));
}

TALONIX_TEST_MAIN_CORE(TestRitmo)
#include "tst_ritmo.moc"
