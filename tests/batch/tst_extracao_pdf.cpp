#include "batch/extracao.h"
#include "support/apoio.h"
#include "support/pdf.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <unistd.h>

using namespace talonix;
using namespace talonix::teste;
using namespace Qt::StringLiterals;

namespace {

// A one-page payslip whose printed lines are made of pieces set apart.
const QList<Pagina> RECIBO { { {
    { { 0, u"Recibo de Vencimento"_s }, { 330, u"Março 2026"_s } },
    linha(u"Empresa Exemplo, Lda"_s),
    { { 0, u"Nome"_s }, { 330, u"NIF"_s } },
    { { 0, u"Ana Exemplo"_s }, { 330, u"123456789"_s } },
    linha(u"Email: ana.exemplo@empresa.pt"_s),
} } };

void comparar(const DadosPdf& dados, const QString& email, const QString& empresa, const QString& nome)
{
    QCOMPARE(dados.email.value_or(u"(sem endereço)"_s), email);
    QCOMPARE(dados.nome_empresa, empresa);
    QCOMPARE(dados.nome_func, nome);
}

void comparar_vazio(const DadosPdf& dados)
{
    QVERIFY2(!dados.email, qPrintable(dados.email.value_or(QString())));
    QCOMPARE(dados.nome_empresa, QString());
    QCOMPARE(dados.nome_func, QString());
}

// Collects what the process writes to standard output and error meanwhile.
class Consola {
public:
    Consola()
    {
        std::fflush(nullptr);
        destino_ = std::tmpfile();
        for (int fd : { 1, 2 }) {
            guardados_[fd - 1] = ::dup(fd);
            ::dup2(::fileno(destino_), fd);
        }
    }
    ~Consola() { restaurar(); }
    Consola(const Consola&) = delete;
    Consola& operator=(const Consola&) = delete;

    QByteArray escrito()
    {
        restaurar();
        QByteArray tudo;
        std::rewind(destino_);
        char bloco[512];
        for (size_t n; (n = std::fread(bloco, 1, sizeof bloco, destino_)) > 0;) {
            tudo.append(bloco, qsizetype(n));
        }
        return tudo;
    }

private:
    void restaurar()
    {
        if (guardados_[0] < 0) {
            return;
        }
        std::fflush(nullptr);
        for (int fd : { 1, 2 }) {
            ::dup2(guardados_[fd - 1], fd);
            ::close(guardados_[fd - 1]);
            guardados_[fd - 1] = -1;
        }
    }

    std::FILE* destino_ = nullptr;
    int guardados_[2] = { -1, -1 };
};

void qpdf(const QStringList& argumentos)
{
    QProcess processo;
    teste::iniciar_linux(processo, u"qpdf"_s, argumentos);
    QVERIFY2(processo.waitForFinished(), qPrintable(processo.errorString()));
    QVERIFY2(processo.exitCode() == 0, processo.readAllStandardError().constData());
}

} // namespace

class TesteExtracaoPdf : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void recibo_de_uma_pagina();
    void duas_paginas();
    void cifrado_com_senha_de_abertura();
    void cifrado_so_com_senha_de_dono();
    void truncado_data();
    void truncado();
    void entradas_ilegiveis_data();
    void entradas_ilegiveis();
    void pagina_so_com_imagem();
    void documento_hostil();

private:
    QByteArray recibo_;
};

void TesteExtracaoPdf::initTestCase()
{
    QVERIFY(escrever_pdf(u"recibo.pdf"_s, RECIBO));
    recibo_ = teste::ler_ficheiro(u"recibo.pdf"_s);
    QVERIFY(recibo_.startsWith("%PDF-"));
}

void TesteExtracaoPdf::recibo_de_uma_pagina()
{
    // Pieces on one baseline form one line (the date beside the title stays
    // on line one; the identifier beside the name is cut), top to bottom
    // although drawn bottom first; a path outside ASCII is opened as given.
    const QString caminho = QDir::current().filePath(u"Recibo Março — Ana Çá.pdf"_s);
    QVERIFY(QFile::copy(u"recibo.pdf"_s, caminho));
    comparar(extrair_dados_pdf(caminho), u"ana.exemplo@empresa.pt"_s, u"Empresa Exemplo, Lda"_s, u"Ana Exemplo"_s);
}

void TesteExtracaoPdf::duas_paginas()
{
    // The label ends page one and the name begins page two; the address on
    // page one comes first in the text, so it wins over page two's.
    QVERIFY(escrever_pdf(u"duas.pdf"_s,
        { { { linha(u"Recibo"_s), linha(u"Empresa Exemplo, Lda"_s), linha(u"rh@empresa.pt"_s), linha(u"Nome"_s) } },
            { { linha(u"Ana Exemplo 123456789"_s), linha(u"ana@empresa.pt"_s) } } }));
    comparar(extrair_dados_pdf(u"duas.pdf"_s), u"rh@empresa.pt"_s, u"Empresa Exemplo, Lda"_s, u"Ana Exemplo"_s);
}

void TesteExtracaoPdf::cifrado_com_senha_de_abertura()
{
    qpdf({ u"--encrypt"_s, u"leitor"_s, u"dono"_s, u"256"_s, u"--"_s, u"recibo.pdf"_s, u"cifrado.pdf"_s });
    Consola consola;
    const DadosPdf dados = extrair_dados_pdf(u"cifrado.pdf"_s);
    QCOMPARE(consola.escrito(), QByteArray());
    comparar_vazio(dados);
}

void TesteExtracaoPdf::cifrado_so_com_senha_de_dono()
{
    // Encrypted, but opens without a password: it is readable.
    qpdf({ u"--encrypt"_s, u""_s, u"dono"_s, u"256"_s, u"--"_s, u"recibo.pdf"_s, u"so_dono.pdf"_s });
    comparar(
        extrair_dados_pdf(u"so_dono.pdf"_s), u"ana.exemplo@empresa.pt"_s, u"Empresa Exemplo, Lda"_s, u"Ana Exemplo"_s);
}

void TesteExtracaoPdf::truncado_data()
{
    QTest::addColumn<double>("fracao");
    QTest::newRow("metade") << 0.5;
    QTest::newRow("nove décimos") << 0.9;
    QTest::newRow("sem o fim") << 0.99;
}

void TesteExtracaoPdf::truncado()
{
    QFETCH(double, fracao);
    teste::escrever_ficheiro(u"truncado.pdf"_s, recibo_.left(qsizetype(double(recibo_.size()) * fracao)));
    Consola consola;
    const DadosPdf dados = extrair_dados_pdf(u"truncado.pdf"_s);
    QCOMPARE(consola.escrito(), QByteArray());
    comparar_vazio(dados);
}

void TesteExtracaoPdf::entradas_ilegiveis_data()
{
    QTest::addColumn<QString>("caminho");
    QTest::addColumn<QByteArray>("conteudo"); // null: create nothing

    QTest::newRow("ficheiro inexistente") << u"nao_existe.pdf"_s << QByteArray();
    QTest::newRow("diretório") << u"pasta.pdf"_s << QByteArray();
    QTest::newRow("ficheiro vazio") << u"vazio.pdf"_s << QByteArray("");
    QTest::newRow("texto com endereço") << u"texto.pdf"_s << QByteArray("Recibo\nEmpresa\nana@empresa.pt\n");
    QTest::newRow("cabeçalho e lixo") << u"lixo.pdf"_s << QByteArray("%PDF-1.4\n\x01\x02 ana@empresa.pt obj <<\n");
}

void TesteExtracaoPdf::entradas_ilegiveis()
{
    QFETCH(QString, caminho);
    QFETCH(QByteArray, conteudo);
    if (caminho == u"pasta.pdf"_s) {
        QVERIFY(QDir().mkdir(caminho));
    } else if (!conteudo.isNull()) {
        teste::escrever_ficheiro(caminho, conteudo);
    }
    Consola consola;
    const DadosPdf dados = extrair_dados_pdf(caminho);
    QCOMPARE(consola.escrito(), QByteArray());
    comparar_vazio(dados);
}

void TesteExtracaoPdf::pagina_so_com_imagem()
{
    // A scan: the same payslip as a picture, with no text layer.
    Pagina digitalizada = RECIBO.first();
    digitalizada.so_imagem = true;
    QVERIFY(escrever_pdf(u"digitalizado.pdf"_s, { digitalizada }));
    comparar_vazio(extrair_dados_pdf(u"digitalizado.pdf"_s));
}

void TesteExtracaoPdf::documento_hostil()
{
    // Past the bound of one document's reading (15 s) it counts as unreadable,
    // though it would give an address in the end; the margin is for a loaded
    // machine.
    teste::escrever_pdf_hostil(u"hostil.pdf"_s);
    QElapsedTimer relogio;
    relogio.start();
    const DadosPdf dados = extrair_dados_pdf(u"hostil.pdf"_s);
    const qint64 ms = relogio.elapsed();
    comparar_vazio(dados);
    QVERIFY2(ms < 30000, qPrintable(u"%1 ms"_s.arg(ms)));
    // The next document reads as ever.
    comparar(
        extrair_dados_pdf(u"recibo.pdf"_s), u"ana.exemplo@empresa.pt"_s, u"Empresa Exemplo, Lda"_s, u"Ana Exemplo"_s);
}

TALONIX_TEST_MAIN(TesteExtracaoPdf)
#include "tst_extracao_pdf.moc"
