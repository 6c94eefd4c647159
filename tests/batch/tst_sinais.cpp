// The flags of the review, their counts and the texts the clerk reads: pure
// functions over what each listed file said.
#include "batch/sinais.h"
#include "support/apoio.h"

#include <QCoreApplication>

using namespace talonix;

namespace {

const QString remetente = QStringLiteral("rh@empresa.pt");

Revisto lido(const QString& ficheiro, const QString& email = {})
{
    return { ficheiro, true, email.isEmpty() ? std::nullopt : std::optional<QString>(email) };
}

QList<Sinais> sem_envios(const QList<Revisto>& lista, const QString& proprio = remetente)
{
    return sinalizar(lista, proprio, [](const QString&) { return false; });
}

} // namespace

Q_DECLARE_METATYPE(QList<Revisto>)

class TestSinais : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sinais_data();
    void sinais();
    void ja_enviado_segue_o_periodo();
    void resumo_data();
    void resumo();
    void pergunta_mostra_os_primeiros_dez();
    void pergunta_diz_cada_motivo_data();
    void pergunta_diz_cada_motivo();
    void modelos_vazios();
};

void TestSinais::sinais_data()
{
    QTest::addColumn<QList<Revisto>>("lista");
    QTest::addColumn<QList<Sinais>>("esperados");
    const Sinais nenhum;
    QTest::newRow("endereços diferentes") << QList<Revisto> { lido("/a.pdf", "ana@x.pt"), lido("/b.pdf", "bruno@x.pt") }
                                          << QList<Sinais> { nenhum, nenhum };
    QTest::newRow("sem endereço") << QList<Revisto> { lido("/a.pdf") } << QList<Sinais> { Sinal::SemEndereco };
    QTest::newRow("repetido sem olhar a maiúsculas")
        << QList<Revisto> { lido("/a.pdf", "Ana@X.pt"), lido("/b.pdf", "bruno@x.pt"), lido("/c.pdf", "ana@x.PT") }
        << QList<Sinais> { Sinal::Repetido, nenhum, Sinal::Repetido };
    QTest::newRow("o próprio remetente, aparado e sem olhar a maiúsculas")
        << QList<Revisto> { lido("/a.pdf", "RH@empresa.pt") } << QList<Sinais> { Sinal::Remetente };
    QTest::newRow("remetente repetido") << QList<Revisto> {
        lido("/a.pdf", "rh@empresa.pt"), lido("/b.pdf", "rh@empresa.pt")
    } << QList<Sinais> { Sinal::Repetido | Sinal::Remetente, Sinal::Repetido | Sinal::Remetente };
    // A file not read yet has no flags and shares no address.
    QTest::newRow("por ler") << QList<Revisto> { { QStringLiteral("/a.pdf"), false, std::nullopt },
        lido("/b.pdf", "ana@x.pt") }
                             << QList<Sinais> { nenhum, nenhum };
    QTest::newRow("o mesmo ficheiro duas vezes") << QList<Revisto> { lido("/a.pdf", "ana@x.pt"),
        lido("/a.pdf", "ana@x.pt") } << QList<Sinais> { Sinal::Repetido, Sinal::Repetido };
}

void TestSinais::sinais()
{
    QFETCH(QList<Revisto>, lista);
    QFETCH(QList<Sinais>, esperados);
    QCOMPARE(sem_envios(lista, QStringLiteral(" rh@Empresa.pt ")), esperados);
}

void TestSinais::ja_enviado_segue_o_periodo()
{
    RegistoEnviados enviados;
    enviados.registar(QStringLiteral("/r/ana.pdf"), QStringLiteral(" Março "), QStringLiteral("2026 "));
    QVERIFY(enviados.contem(QStringLiteral("/r/ana.pdf"), QStringLiteral("Março"), QStringLiteral("2026")));
    QVERIFY(!enviados.contem(QStringLiteral("/r/ana.pdf"), QStringLiteral("Abril"), QStringLiteral("2026")));
    QVERIFY(!enviados.contem(QStringLiteral("/r/ana.pdf"), QStringLiteral("Março"), QStringLiteral("2025")));
    QVERIFY(!enviados.contem(QStringLiteral("/s/ana.pdf"), QStringLiteral("Março"), QStringLiteral("2026")));
    // The month and year are separate fields, not one text.
    QVERIFY(!enviados.contem(QStringLiteral("/r/ana.pdf"), QStringLiteral("Março2"), QStringLiteral("026")));

    const QList<Revisto> lista { lido("/r/ana.pdf", "ana@x.pt"), lido("/r/bruno.pdf", "bruno@x.pt") };
    const auto sinais = sinalizar(lista, remetente,
        [&](const QString& f) { return enviados.contem(f, QStringLiteral("Março"), QStringLiteral("2026")); });
    QCOMPARE(sinais, (QList<Sinais> { Sinal::JaEnviado, {} }));
}

void TestSinais::resumo_data()
{
    QTest::addColumn<QList<Revisto>>("lista");
    QTest::addColumn<QString>("texto");
    QList<Revisto> quarenta;
    for (int i = 0; i < 37; ++i) {
        quarenta << lido(QStringLiteral("/r%1.pdf").arg(i), QStringLiteral("f%1@x.pt").arg(i));
    }
    quarenta << lido("/rh1.pdf", "rh.geral@x.pt") << lido("/rh2.pdf", "rh.geral@x.pt") << lido("/sem.pdf");
    QTest::newRow("40") << quarenta
                        << QStringLiteral("40 recibos · 39 com endereço · 1 sem endereço · 2 com endereço repetido");
    QTest::newRow("um, para o remetente") << QList<Revisto> { lido("/a.pdf", "rh@empresa.pt") }
                                          << QStringLiteral("1 recibo · 1 com endereço · 0 sem endereço · "
                                                            "0 com endereço repetido · 1 para o próprio remetente");
    QTest::newRow("a ler") << QList<Revisto> { lido("/a.pdf", "a@x.pt"), { QStringLiteral("/b.pdf"), false, {} } }
                           << QStringLiteral("2 recibos · 1 com endereço · 0 sem endereço · 0 com endereço repetido");
}

void TestSinais::resumo()
{
    QFETCH(QList<Revisto>, lista);
    QFETCH(QString, texto);
    QCOMPARE(resumo_revisao(contar(lista, sem_envios(lista))), texto);
}

void TestSinais::pergunta_mostra_os_primeiros_dez()
{
    QList<Revisto> lista { lido("/pasta/bom.pdf", "bom@x.pt") };
    for (int i = 1; i <= 12; ++i) {
        lista << lido(QStringLiteral("/pasta/sem%1.pdf").arg(i));
    }
    lista << lido("/pasta/outra/proprio.pdf", "rh@empresa.pt");
    QList<Sinais> sinais = sinalizar(lista, remetente, [](const QString& f) { return f.endsWith(u"bom.pdf"); });
    const Contagem contagem = contar(lista, sinais);
    QCOMPARE(contagem.ja_enviados, 1);

    QString esperado = QStringLiteral("14 recibos · 2 com endereço · 12 sem endereço · 0 com endereço repetido · "
                                      "1 para o próprio remetente · 1 já enviado\n\n"
                                      "bom.pdf → bom@x.pt (já enviado)\n");
    for (int i = 1; i <= 9; ++i) {
        esperado += QStringLiteral("sem%1.pdf → sem endereço\n").arg(i);
    }
    esperado += QStringLiteral("… e mais 4");
    QCOMPARE(texto_confirmacao(lista, sinais, contagem), esperado);

    // Exactly ten flagged files: all listed, no "e mais".
    lista = lista.mid(0, 11);
    sinais = sem_envios(lista);
    const QString dez = texto_confirmacao(lista, sinais, contar(lista, sinais));
    QCOMPARE(dez.count(QStringLiteral(" → ")), 10);
    QVERIFY(dez.endsWith(QStringLiteral("sem10.pdf → sem endereço")));
}

void TestSinais::pergunta_diz_cada_motivo_data()
{
    QTest::addColumn<QList<Revisto>>("lista");
    QTest::addColumn<QStringList>("avisos");
    QTest::addColumn<QString>("texto");
    const QString resumo_dois
        = QStringLiteral("2 recibos · 2 com endereço · 0 sem endereço · 2 com endereço repetido · "
                         "2 para o próprio remetente");
    QTest::newRow("repetido e remetente")
        << QList<Revisto> { lido("/a/ana.pdf", "rh@empresa.pt"), lido("/b/ana (2).pdf", "RH@empresa.pt") }
        << QStringList {}
        << resumo_dois
            + QStringLiteral("\n\nana.pdf → rh@empresa.pt (endereço repetido, próprio remetente)\n"
                             "ana (2).pdf → RH@empresa.pt (endereço repetido, próprio remetente)");
    QTest::newRow("sem endereço") << QList<Revisto> { lido("/a/sem.pdf") } << QStringList {}
                                  << QStringLiteral("1 recibo · 0 com endereço · 1 sem endereço · "
                                                    "0 com endereço repetido\n\nsem.pdf → sem endereço");
    // A long name keeps its start and its end; an emoji (two UTF-16 units)
    // where the cut falls is kept whole or left out whole.
    QTest::newRow("nome comprido") << QList<Revisto> { lido(
        "/a/Recibo de Vencimento 0007 - Funcionário Com Nome Comprido 0007.pdf") }
                                   << QStringList {}
                                   << QStringLiteral(
                                          "1 recibo · 0 com endereço · 1 sem endereço · 0 com endereço repetido\n\n"
                                          "Recibo de Vencimento 000… Nome Comprido 0007.pdf → sem endereço");
    QTest::newRow("emoji no corte") << QList<Revisto> { lido(QStringLiteral("/a/Recibo de Vencimento 00\U0001F600"
                                                                            "7 - Funcionário Com Nome Comprido.pdf")) }
                                    << QStringList {}
                                    << QStringLiteral(
                                           "1 recibo · 0 com endereço · 1 sem endereço · 0 com endereço "
                                           "repetido\n\nRecibo de Vencimento 00…o Com Nome Comprido.pdf → sem "
                                           "endereço");
    // Nothing flagged, yet the question is asked: no empty list after it.
    QTest::newRow("só o assunto vazio") << QList<Revisto> { lido("/a/ana.pdf", "ana@x.pt") }
                                        << QStringList { QStringLiteral("O assunto do email está vazio.") }
                                        << QStringLiteral(
                                               "O assunto do email está vazio.\n\n"
                                               "1 recibo · 1 com endereço · 0 sem endereço · 0 com endereço repetido");
    QTest::newRow("modelos vazios e um sem endereço")
        << QList<Revisto> { lido("/a/sem.pdf") }
        << QStringList { QStringLiteral("O assunto do email está vazio."),
               QStringLiteral("O corpo do email está vazio.") }
        << QStringLiteral("O assunto do email está vazio.\nO corpo do email está vazio.\n\n"
                          "1 recibo · 0 com endereço · 1 sem endereço · 0 com endereço repetido\n\n"
                          "sem.pdf → sem endereço");
}

void TestSinais::pergunta_diz_cada_motivo()
{
    QFETCH(QList<Revisto>, lista);
    QFETCH(QStringList, avisos);
    QFETCH(QString, texto);
    const QList<Sinais> sinais = sem_envios(lista);
    QCOMPARE(texto_confirmacao(lista, sinais, contar(lista, sinais), avisos), texto);
}

void TestSinais::modelos_vazios()
{
    const QString assunto = QStringLiteral("O assunto do email está vazio.");
    const QString corpo = QStringLiteral("O corpo do email está vazio.");
    QCOMPARE(avisos_dos_modelos(QStringLiteral("Recibo {mes}"), QStringLiteral("Olá")), QStringList {});
    QCOMPARE(avisos_dos_modelos(QString(), QStringLiteral("Olá")), QStringList { assunto });
    // Blanks send as little as nothing does.
    QCOMPARE(avisos_dos_modelos(QStringLiteral("Recibo"), QStringLiteral(" \n\t\n")), QStringList { corpo });
    QCOMPARE(avisos_dos_modelos(QStringLiteral("  "), QString()), (QStringList { assunto, corpo }));
}

TALONIX_TEST_MAIN_CORE(TestSinais)
#include "tst_sinais.moc"
