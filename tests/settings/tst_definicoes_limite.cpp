// The dialog's limit of messages per minute: what it shows for what the file
// holds, and that a file which does not use the limit keeps its exact bytes.
#include "apoio_definicoes.h"
#include "gui/dialogos.h"
#include "settings/definicoesdialog.h"

#include <QApplication>
#include <QFile>
#include <QSpinBox>

using namespace talonix;
using namespace talonix::teste;

namespace {

// A settings file as the dialog writes it, with no password stored, so that a
// save writes the same bytes again.
const QByteArray oito_chaves = "{\n"
                               "    \"email_remetente\": \"rh@empresa.pt\",\n"
                               "    \"utilizador_smtp\": \"rh@empresa.pt\",\n"
                               "    \"servidor\": \"smtp.office365.com\",\n"
                               "    \"porta\": \"587\",\n"
                               "    \"senha_encriptada\": \"\",\n"
                               "    \"nome_remetente\": \"Empresa Exemplo, Lda\",\n"
                               "    \"assunto\": \"Recibo de {mes}/{ano}\",\n"
                               "    \"corpo\": \"Olá {nome_func},\\nsegue o recibo.\"";

// Builds the whole file as bytes, so the same function gives both the input and the expected
// output. A null limite leaves the key out; an empty but non-null one would still write the key
// with an empty value. With "25" the limit becomes the ninth and last member, as a JSON string and
// not a number.
QByteArray ficheiro(const QByteArray& limite)
{
    QByteArray bytes = oito_chaves;
    if (!limite.isNull()) {
        bytes += ",\n    \"maximo_emails_por_minuto\": \"" + limite + '"';
    }
    bytes += "\n}";
#ifdef Q_OS_WIN
    // The comparison in guardar() is byte for byte, so the expected text needs the platform's line
    // endings. The line break inside "corpo" is a backslash and an n at this point, so the
    // replacement leaves it alone.
    bytes.replace("\n", "\r\n");
#endif
    return bytes;
}

} // namespace

class TestDefinicoesLimite : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each data row, so no row sees the settings or the key left by the
    // one before.
    void init()
    {
        QFile::remove(ficheiro_config);
        QFile::remove(ficheiro_chave);
    }

    void valor_inicial_data();
    void valor_inicial();
    void guardar_data();
    void guardar();
};

void TestDefinicoesLimite::valor_inicial_data()
{
    QTest::addColumn<QByteArray>("no_ficheiro"); // null: no key
    QTest::addColumn<int>("valor");
    QTest::addColumn<QString>("mostrado");
    QTest::newRow("sem a chave") << QByteArray() << 0 << "sem limite";
    QTest::newRow("25") << QByteArray("25") << 25 << "25";
    QTest::newRow("texto") << QByteArray("trinta") << 0 << "sem limite";
    QTest::newRow("negativo") << QByteArray("-3") << 0 << "sem limite";
    QTest::newRow("o maximo") << QByteArray("1000") << 1000 << "1000";
    // A value over the maximum counts as invalid and shows as 0; it is not clamped to 1000.
    QTest::newRow("acima do maximo") << QByteArray("5000") << 0 << "sem limite";
}

void TestDefinicoesLimite::valor_inicial()
{
    QFETCH(QByteArray, no_ficheiro);
    QFETCH(int, valor);
    QFETCH(QString, mostrado);
    teste::escrever_ficheiro(ficheiro_config, ficheiro(no_ficheiro));
    const ConfigCarregada carregada = carregar_config();
    // A bad limit such as "trinta" must not make the load fail: the error stays empty and only the
    // limit falls back to 0.
    QVERIFY2(carregada.erro.isEmpty(), qPrintable(carregada.erro));

    DefinicoesDialog dialogo(carregada.config);

    QCOMPARE(filho<QSpinBox>(dialogo, "maximo_por_minuto")->minimum(), 0);
    QCOMPARE(filho<QSpinBox>(dialogo, "maximo_por_minuto")->maximum(), 1000);
    QCOMPARE(filho<QSpinBox>(dialogo, "maximo_por_minuto")->value(), valor);
    // The text is checked apart from the value because 0 is shown in words, not as a digit.
    QCOMPARE(filho<QSpinBox>(dialogo, "maximo_por_minuto")->text(), mostrado);
}

void TestDefinicoesLimite::guardar_data()
{
    QTest::addColumn<QByteArray>("antes"); // the key's value in the file; null: no key
    QTest::addColumn<int>("escolhido"); // -1: the field left as shown
    QTest::addColumn<QByteArray>("depois");
    QTest::newRow("sem a chave e sem limite: os mesmos bytes") << QByteArray() << -1 << QByteArray();
    QTest::newRow("um limite escolhido vem depois das oito") << QByteArray() << 25 << QByteArray("25");
    QTest::newRow("o limite guardado fica") << QByteArray("25") << -1 << QByteArray("25");
    QTest::newRow("limite posto a 0: a chave sai") << QByteArray("25") << 0 << QByteArray();
    // Opening and saving is enough to drop an invalid limit: "trinta" is shown as 0, and 0 is
    // saved by leaving the key out.
    QTest::newRow("valor invalido guardado como sem limite") << QByteArray("trinta") << -1 << QByteArray();
}

void TestDefinicoesLimite::guardar()
{
    QFETCH(QByteArray, antes);
    QFETCH(int, escolhido);
    QFETCH(QByteArray, depois);
    teste::escrever_ficheiro(ficheiro_config, ficheiro(antes));
    dialogos::Simulacao simulacao;
    DefinicoesDialog dialogo(carregar_config().config);
    // With -1 the field is not touched, so the save works from what the constructor put there. 0
    // is a real choice and has to pass this test.
    if (escolhido >= 0) {
        filho<QSpinBox>(dialogo, "maximo_por_minuto")->setValue(escolhido);
    }

    dialogo.guardar();

    QCOMPARE(dialogo.result(), int(QDialog::Accepted));
    // Comparing whole files also covers the order of the keys, the indentation and the line
    // endings. A null depois requires the key to be gone, not merely empty.
    QCOMPARE(teste::ler_ficheiro(ficheiro_config), ficheiro(depois));
}

TALONIX_TEST_MAIN(TestDefinicoesLimite)
#include "tst_definicoes_limite.moc"
