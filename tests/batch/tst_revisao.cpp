// The background reading of listed payslips: the same reading as a run, and
// only the latest request reported, however the earlier ones end.
#include "batch/revisao.h"
#include "support/apoio.h"
#include "support/pdf.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QTimer>

#include <memory>

using namespace talonix;

namespace {

struct Leituras {
    QStringList ficheiros;
    QHash<QString, DadosPdf> dados;
    int terminadas = 0;
};

// Records what `revisao` reports.
std::shared_ptr<Leituras> ouvir(Revisao& revisao)
{
    auto leituras = std::make_shared<Leituras>();
    QObject::connect(&revisao, &Revisao::lido, &revisao, [leituras](const QString& ficheiro, const DadosPdf& dados) {
        leituras->ficheiros << ficheiro;
        leituras->dados.insert(ficheiro, dados);
    });
    QObject::connect(&revisao, &Revisao::terminada, &revisao, [leituras] { ++leituras->terminadas; });
    return leituras;
}

bool esperar_terminada(const Leituras& leituras, int vezes = 1)
{
    return QTest::qWaitFor([&] { return leituras.terminadas >= vezes; }, 60000);
}

QStringList desenhar(const QString& prefixo, int n)
{
    QStringList caminhos;
    for (int i = 1; i <= n; ++i) {
        const QString caminho = QStringLiteral("%1%2.pdf").arg(prefixo).arg(i);
        if (!teste::escrever_pdf(caminho, { teste::recibo_exemplo(i) })) {
            return {};
        }
        caminhos << caminho;
    }
    return caminhos;
}

} // namespace

class TestRevisao : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void le_como_o_envio();
    void so_o_ultimo_pedido_conta();
    void quem_recebe_pode_pedir_outra();
    void lista_vazia_termina_logo();
    void programa_termina_depois_de_ler();
    void programa_termina_a_meio_de_uma_leitura();
    void leitor_termina_com_o_programa();
};

void TestRevisao::le_como_o_envio()
{
    QVERIFY(teste::escrever_pdf(QStringLiteral("rh.pdf"), { teste::recibo_rh_primeiro(1) }));
    QVERIFY(teste::escrever_pdf(QStringLiteral("ana.pdf"), { teste::recibo_exemplo(2) }));
    QVERIFY(teste::escrever_pdf(QStringLiteral("sem.pdf"), { { { teste::linha(QStringLiteral("Recibo")) } } }));
    teste::escrever_ficheiro(QStringLiteral("texto.pdf"), "não é um PDF: ana@empresa.pt");
    const QStringList ficheiros { QStringLiteral("rh.pdf"), QStringLiteral("ana.pdf"), QStringLiteral("sem.pdf"),
        QStringLiteral("texto.pdf"), QStringLiteral("falta.pdf") };

    Revisao revisao;
    const auto leituras = ouvir(revisao);
    revisao.rever(ficheiros);
    QVERIFY(revisao.a_ler());
    QVERIFY(esperar_terminada(*leituras));
    QVERIFY(!revisao.a_ler());

    QCOMPARE(leituras->terminadas, 1);
    QCOMPARE(leituras->ficheiros.size(), ficheiros.size());
    QCOMPARE(leituras->dados.value(QStringLiteral("rh.pdf")).email, QStringLiteral("rh.geral@empresa.pt"));
    QCOMPARE(leituras->dados.value(QStringLiteral("rh.pdf")).nome_func, QStringLiteral("Funcionário 1 Exemplo"));
    for (const QString& ficheiro : ficheiros) {
        const DadosPdf esperado = extrair_dados_pdf(ficheiro);
        const DadosPdf lido = leituras->dados.value(ficheiro);
        QCOMPARE(lido.email, esperado.email);
        QCOMPARE(lido.nome_empresa, esperado.nome_empresa);
        QCOMPARE(lido.nome_func, esperado.nome_func);
    }
}

void TestRevisao::so_o_ultimo_pedido_conta()
{
    const QStringList antigos = desenhar(QStringLiteral("antigo"), 40);
    const QStringList novos = desenhar(QStringLiteral("novo"), 3);
    QVERIFY(!antigos.isEmpty() && !novos.isEmpty());

    Revisao revisao;
    const auto leituras = ouvir(revisao);
    revisao.rever(antigos);
    revisao.cancelar();
    revisao.rever(antigos);
    revisao.rever(novos);
    QVERIFY(esperar_terminada(*leituras));
    // Files already being read when their request was dropped finish first;
    // their results must not be reported for the new request.
    QTest::qWait(200);
    QCOMPARE(leituras->terminadas, 1);
    QStringList vistos = leituras->ficheiros;
    vistos.sort();
    QCOMPARE(vistos, novos);

    // Dropped while reading: the destructor waits for the files under way only.
    auto outra = std::make_unique<Revisao>();
    const auto nada = ouvir(*outra);
    outra->rever(antigos);
    outra.reset();
    QCOMPARE(nada->ficheiros.size() + nada->terminadas, 0);
}

void TestRevisao::quem_recebe_pode_pedir_outra()
{
    const QStringList antigos = desenhar(QStringLiteral("antigo"), 20);
    const QStringList novos = desenhar(QStringLiteral("novo"), 2);
    Revisao revisao;
    const auto leituras = ouvir(revisao);
    // The first result of the old request asks for the new one: results of the
    // same batch still to be handed out belong to the old request.
    bool pedida = false;
    connect(&revisao, &Revisao::lido, this, [&] {
        if (!pedida) {
            pedida = true;
            revisao.rever(novos);
        }
    });
    revisao.rever(antigos);
    QVERIFY(esperar_terminada(*leituras));
    QTest::qWait(200);
    QCOMPARE(leituras->terminadas, 1);
    QCOMPARE(leituras->ficheiros.size(), 3);
    QVERIFY(antigos.contains(leituras->ficheiros.first()));
    QStringList resto = leituras->ficheiros.mid(1);
    resto.sort();
    QCOMPARE(resto, novos);
}

void TestRevisao::lista_vazia_termina_logo()
{
    Revisao revisao;
    const auto leituras = ouvir(revisao);
    revisao.rever({});
    QCOMPARE(leituras->terminadas, 1);
    QVERIFY(!revisao.a_ler());
}

// The threads that read payslips must not keep the program from ending: a
// program left running after the clerk closes the window holds its files.
void TestRevisao::programa_termina_depois_de_ler()
{
    QVERIFY(teste::escrever_pdf(QStringLiteral("ana.pdf"), { teste::recibo_exemplo(2) }));
    const std::optional<QString> email = extrair_dados_pdf(QStringLiteral("ana.pdf")).email;
    QVERIFY(email);

    // -1 if it did not start, crashed or was still running 60 s after it started.
    const teste::ResultadoProcesso leitor
        = teste::executar_do_build(QStringLiteral(TALONIX_LER_E_SAIR), { QStringLiteral("ana.pdf") }, 60000);
    QCOMPARE(leitor.codigo, 0);
    QCOMPARE(leitor.saida.trimmed(), email->toUtf8());
}

// Closed while a document is being read that would take minutes, the program
// ends at once: the review's end does not wait for that reading.
void TestRevisao::programa_termina_a_meio_de_uma_leitura()
{
    teste::escrever_pdf_hostil(QStringLiteral("hostil.pdf"));
    QElapsedTimer relogio;
    relogio.start();
    const teste::ResultadoProcesso leitor = teste::executar_do_build(QStringLiteral(TALONIX_LER_E_SAIR),
        { QStringLiteral("--sair-apos"), QStringLiteral("1000"), QStringLiteral("hostil.pdf") }, 30000);
    QCOMPARE(leitor.codigo, 0);
    QCOMPARE(leitor.saida, QByteArray());
    // One second of reading, then the end; the margin is for a loaded machine.
    QVERIFY2(relogio.elapsed() < 6000, qPrintable(QString::number(relogio.elapsed())));
}

// A program killed while its reader is busy takes the reader with it: a
// reader left reading would hold a core and the file for minutes.
void TestRevisao::leitor_termina_com_o_programa()
{
#ifndef Q_OS_LINUX
    QSKIP("Looks for the reader in /proc.");
#else
    // The state letter of each process whose parent is `pai` and whose name is talonix-leitor.
    const auto leitores = [](qint64 pai) {
        QMap<qint64, char> estados;
        for (const QString& id : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            const QByteArray stat = teste::ler_ficheiro(QStringLiteral("/proc/%1/stat").arg(id));
            const qsizetype fecho = stat.lastIndexOf(')');
            const QList<QByteArray> campos = stat.mid(fecho + 2).split(' ');
            if (fecho > 0 && campos.size() > 2 && stat.contains("(talonix-leitor)") && campos[1].toLongLong() == pai) {
                estados.insert(id.toLongLong(), campos[0].at(0));
            }
        }
        return estados;
    };
    teste::escrever_pdf_hostil(QStringLiteral("hostil.pdf"));
    QProcess programa;
    programa.start(QStringLiteral(TALONIX_LER_E_SAIR), { QStringLiteral("hostil.pdf") });
    QVERIFY(programa.waitForStarted());
    qint64 leitor = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const auto encontrados = leitores(programa.processId());
            leitor = encontrados.isEmpty() ? 0 : encontrados.firstKey();
            return leitor != 0;
        },
        20000));
    QTest::qWait(500);
    programa.kill();
    QVERIFY(programa.waitForFinished());
    // Gone, or a zombie that nobody waited for.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QByteArray stat = teste::ler_ficheiro(QStringLiteral("/proc/%1/stat").arg(leitor));
            return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2).startsWith('Z');
        },
        5000));
#endif
}

TALONIX_TEST_MAIN(TestRevisao)
#include "tst_revisao.moc"
