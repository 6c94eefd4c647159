// The PDF that leaves for each payslip of a combined file: exactly its pages,
// nothing of the other employees anywhere in its bytes, drawn as before; the
// file as it is when it holds one payslip; a reason for every source qpdf
// cannot cut.
#include "apoio_pdf.h"
#include "batch/anexo_pdf.h"
#include "batch/divisao.h"
#include "batch/nif.h"
#include "support/apoio.h"
#include "support/pdf_composto.h"

#include <poppler-qt6.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QGuiApplication>
#include <QProcess>

using namespace talonix;
using namespace talonix::teste;
using namespace Qt::StringLiterals;

namespace {

// The test file has one page for each entry, in this order, so an index here is also a page number
// from 0. The NIFs end in a valid check digit: for 300000006, 3 × 9 = 27, 27 mod 11 = 5, and 11 −
// 5 = 6.
const QList<Funcionario> FUNCIONARIOS {
    { u"Ana Exemplo"_s, u"ana@empresa.pt"_s, u"123456789"_s },
    { u"Rui Exemplo"_s, u"rui@empresa.pt"_s, u"234567899"_s },
    { u"Eva Exemplo"_s, u"eva@empresa.pt"_s, u"300000006"_s },
};

// What qpdf sees in `pdf`.
struct Estrutura {
    std::set<std::string> catalogo;
    bool informacao = false;
    int paginas = 0;
    int imagens = 0;
    // The rotation of the last page: -1 when there is no page, 0 when the page has no /Rotate of
    // its own.
    int rotacao = -1;
    std::vector<std::string> anotacoes; // subtype, and "+Parent" when it has one
};

// Copies out what the tests compare, because the qpdf objects end with this call. qpdf reads `pdf`
// in place, so the bytes must stay alive while `documento` does.
Estrutura estrutura(const QByteArray& pdf)
{
    QPDF documento;
    documento.processMemoryFile("parte.pdf", pdf.constData(), static_cast<size_t>(pdf.size()));
    Estrutura e;
    e.catalogo = documento.getRoot().getKeys();
    e.informacao = documento.getTrailer().hasKey("/Info");
    const std::vector<QPDFObjectHandle> paginas = documento.getAllPages();
    e.paginas = static_cast<int>(paginas.size());
    // Goes through the objects of the whole file, not those a page uses, so another page's image
    // left behind unused would still be counted.
    for (QPDFObjectHandle objeto : documento.getAllObjects()) {
        e.imagens += objeto.isImage() ? 1 : 0;
    }
    for (QPDFObjectHandle pagina : paginas) {
        // Looks at the page's own dictionary, so a rotation left on a parent node would come out
        // as 0.
        e.rotacao = pagina.getKey("/Rotate").isInteger() ? pagina.getKey("/Rotate").getIntValueAsInt() : 0;
        for (QPDFAnnotationObjectHelper a : QPDFPageObjectHelper(pagina).getAnnotations()) {
            QPDFObjectHandle d = a.getObjectHandle();
            e.anotacoes.push_back(d.getKey("/Subtype").getName() + (d.hasKey("/Parent") ? "+Parent" : ""));
        }
    }
    return e;
}

// Two pages drawn by `conteudo` and by nothing, sharing one resources
// dictionary with a colour space /CsA, an image /ImA and another page's image
// /ImOutra, whose dictionary names Rui.
QByteArray duas_paginas(const std::string& conteudo)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle imagem = [&](const char* marca) {
        // One pixel of 8-bit grey is one byte of data: 1 × 1 × 8 bits.
        QPDFObjectHandle i = pdf.newStream(std::string("\x80", 1));
        i.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        i.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(1));
        i.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(1));
        i.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
        i.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        // /Marca has no effect on the drawing; it is a text that can be searched for in the bytes
        // to tell whose image was kept.
        i.getDict().replaceKey("/Marca", QPDFObjectHandle::newString(marca));
        return i;
    }("Imagem de Ana Exemplo");
    // Being indirect, this dictionary is one object that both pages point to. A cut that took it
    // whole would carry the other page's image along.
    QPDFObjectHandle recursos = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /ColorSpace << /CsA [/Indexed /DeviceRGB 0 <ff0000>] >> /XObject << >> >>"));
    recursos.getKey("/XObject").replaceKey("/ImA", imagem);
    // The copy has a dictionary of its own, so the new mark below does not change Ana's image.
    QPDFObjectHandle outra = imagem.copyStream();
    outra.getDict().replaceKey("/Marca", QPDFObjectHandle::newString("Imagem de Rui Exemplo"));
    recursos.getKey("/XObject").replaceKey("/ImOutra", outra);
    for (const std::string& c : { conteudo, std::string("q 10 0 0 10 0 0 cm /ImOutra Do Q") }) {
        QPDFObjectHandle pagina
            = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 100] >>"));
        pagina.replaceKey("/Contents", pdf.newStream(c));
        pagina.replaceKey("/Resources", recursos);
        // false adds the page at the end, so page 0 draws `conteudo` and page 1 draws /ImOutra.
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pagina), false);
    }
    QPDFWriter escritor(pdf);
    escritor.setOutputMemory();
    escritor.write();
    const auto saida = escritor.getBufferSharedPointer();
    // QByteArray copies the bytes here, which it must, since the writer's buffer is released on
    // return.
    return QByteArray(reinterpret_cast<const char*>(saida->getBuffer()), static_cast<qsizetype>(saida->getSize()));
}

} // namespace

class TesteAnexoPdf : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void divisao_e_nif_de_um_ficheiro_composto();
    void um_funcionario_em_duas_paginas();
    void cada_parte_so_tem_as_suas_paginas();
    void parte_de_varias_paginas();
    void ficheiro_inteiro_sai_como_esta();
    void conteudos_data();
    void conteudos();
    void fontes_recusadas_data();
    void fontes_recusadas();
    void nome_do_anexo_data();
    void nome_do_anexo();

private:
    // Filled once by initTestCase and then just read by the tests: the combined file, and the text
    // of its page i at index i.
    QByteArray composto_;
    QStringList textos_;
};

// When a check fails here, Qt Test skips the other tests, so none of them runs on an empty
// composto_ or textos_.
void TesteAnexoPdf::initTestCase()
{
    composto_ = recibos_compostos(FUNCIONARIOS);
    QVERIFY(composto_.startsWith("%PDF-"));
    const auto documento = abrir_poppler(composto_);
    QVERIFY(documento);
    textos_ = textos_das_paginas(*documento);
    QCOMPARE(textos_.size(), FUNCIONARIOS.size());
}

// With one payslip per page, part i must span page i alone and carry the data of employee i.
void TesteAnexoPdf::divisao_e_nif_de_um_ficheiro_composto()
{
    const QList<Parte> partes = dividir_em_partes(textos_);
    QCOMPARE(partes.size(), FUNCIONARIOS.size());
    for (int i = 0; i < partes.size(); ++i) {
        const Funcionario& f = FUNCIONARIOS[i];
        QCOMPARE(partes[i].primeira_pagina, i);
        QCOMPARE(partes[i].ultima_pagina, i);
        QCOMPARE(partes[i].dados.email, f.email);
        QCOMPARE(partes[i].dados.nome_func, f.nome);
        QCOMPARE(partes[i].dados.nome_empresa, u"Empresa Exemplo, Lda"_s);
        // Beside the company's NIF, the employee's.
        QCOMPARE(nif_funcionario(textos_[i] + u'\n'), f.nif);
    }
}

void TesteAnexoPdf::um_funcionario_em_duas_paginas()
{
    // The second page repeats the header and prints the HR department's
    // address: one payslip, whose file leaves as it is.
    const Funcionario& ana = FUNCIONARIOS.first();
    Pagina segunda = recibo_de(ana);
    segunda.linhas[5] = linha(u"Dúvidas: rh@empresa.pt"_s);
    QVERIFY(escrever_pdf(u"ana_duas.pdf"_s, { recibo_de(ana), segunda }));
    const QByteArray pdf = ler_ficheiro(u"ana_duas.pdf"_s);
    const auto documento = abrir_poppler(pdf);
    QVERIFY(documento);
    const QList<Parte> partes = dividir_em_partes(textos_das_paginas(*documento));
    QCOMPARE(partes.size(), 1);
    QCOMPARE(partes.first().ultima_pagina, 1);
    QCOMPARE(partes.first().dados.email, ana.email);
    // Both addresses are kept, in the order of the pages, while the part's own address stays
    // Ana's, the first.
    QCOMPARE(partes.first().enderecos, (QStringList { ana.email, u"rh@empresa.pt"_s }));
    // Pages 0 to 1 of a file of two are the whole file, so the bytes must come out equal.
    FontePdf fonte(pdf, 2);
    const PdfGerado anexo = fonte.anexo(partes.first().primeira_pagina, partes.first().ultima_pagina);
    QVERIFY(anexo.pdf);
    QCOMPARE(*anexo.pdf, pdf);
}

// Looks at each part in four ways: its text, its drawing, its expanded bytes and its structure.
// The text shows just what a reader sees; the bytes and the object count reveal what was left in
// the file without being drawn.
void TesteAnexoPdf::cada_parte_so_tem_as_suas_paginas()
{
    const auto fonte_poppler = abrir_poppler(composto_);
    // One source for the whole run, as the run keeps it.
    FontePdf fonte(composto_, static_cast<int>(FUNCIONARIOS.size()));
    for (int i = 0; i < FUNCIONARIOS.size(); ++i) {
        const Funcionario& f = FUNCIONARIOS[i];
        const PdfGerado parte = fonte.anexo(i, i);
        QVERIFY2(parte.pdf, qPrintable(parte.erro));
        QVERIFY(parte.erro.isEmpty());

        const auto lida = abrir_poppler(*parte.pdf);
        QVERIFY(lida);
        QCOMPARE(lida->numPages(), 1);
        const QString texto = textos_das_paginas(*lida).first();
        QVERIFY2(texto.contains(f.nome) && texto.contains(f.email) && texto.contains(u"Marca "_s + f.nome),
            qPrintable(texto));
        // Compares pixels with the same page of the source, so a font, image or rotation lost in
        // the cut shows up here.
        QCOMPARE(desenho(*lida, 0), desenho(*fonte_poppler, i));

        // Compressed streams hide the names they hold, so the search needs the expanded form.
        const QByteArray bytes = descomprimido(*parte.pdf);
        // The employee's own marks must be found. This also proves that the search for the other
        // names below could find them if they were there.
        for (const QString& proprio : { u"Marca "_s, u"Imagem de "_s, u"Campo de "_s }) {
            QVERIFY2(bytes.contains((proprio + f.nome).toLatin1()), qPrintable(proprio));
        }
        for (const Funcionario& outro : FUNCIONARIOS) {
            if (outro.nome != f.nome) {
                // The full name is compared because the employees share the surname.
                QVERIFY2(!texto.contains(outro.nome) && !texto.contains(outro.email), qPrintable(outro.nome));
                QVERIFY2(!bytes.contains(outro.nome.toLatin1()), qPrintable(outro.nome));
            }
        }

        const Estrutura e = estrutura(*parte.pdf);
        // Nothing else of the source's catalogue, such as a form or an outline, may come along,
        // since it could name other employees.
        QCOMPARE(e.catalogo, (std::set<std::string> { "/Type", "/Pages" }));
        QVERIFY(!e.informacao);
        QCOMPARE(e.paginas, 1);
        // estrutura counts unused images too, so 1 means that the other employees' images are gone
        // from the file, not merely undrawn.
        QCOMPARE(e.imagens, 1);
        QCOMPARE(e.rotacao, 180);
        // The widget stays as it looks, without its field; the link to a web
        // address stays; the link to the next page goes.
        QCOMPARE(e.anotacoes, (std::vector<std::string> { "/Widget", "/Link" }));
    }
}

void TesteAnexoPdf::parte_de_varias_paginas()
{
    FontePdf fonte(composto_, static_cast<int>(FUNCIONARIOS.size()));
    // Both ends are inclusive and count from 0, so this asks for the second and third pages: Rui
    // and Eva, in that order, with one image each.
    const PdfGerado parte = fonte.anexo(1, 2);
    QVERIFY2(parte.pdf, qPrintable(parte.erro));
    const auto lida = abrir_poppler(*parte.pdf);
    QVERIFY(lida);
    const QStringList textos = textos_das_paginas(*lida);
    QCOMPARE(textos.size(), 2);
    QVERIFY(textos[0].contains(u"Rui Exemplo"_s) && textos[1].contains(u"Eva Exemplo"_s));
    const QByteArray bytes = descomprimido(*parte.pdf);
    QVERIFY(!bytes.contains("Ana Exemplo"));
    QCOMPARE(estrutura(*parte.pdf).imagens, 2);
}

void TesteAnexoPdf::ficheiro_inteiro_sai_como_esta()
{
    // Every page without protection: the bytes as they came, never parsed,
    // whatever they hold.
    FontePdf fonte(composto_, static_cast<int>(FUNCIONARIOS.size()));
    const PdfGerado inteiro = fonte.anexo(0, 2);
    QVERIFY(inteiro.pdf);
    QCOMPARE(*inteiro.pdf, composto_);
    // The result shares the buffer of the source: equal bytes in a copy would not be enough.
    QVERIFY(inteiro.pdf->isSharedWith(composto_));

    const QByteArray lixo("%PDF-1.4 nada disto se lê");
    FontePdf ilegivel(lixo, 1);
    // Page 0 of 1 is the whole file, so bytes that no parser could read still pass through
    // unchanged.
    const PdfGerado mesmo = ilegivel.anexo(0, 0);
    QVERIFY(mesmo.pdf);
    QCOMPARE(*mesmo.pdf, lixo);
}

// Each content uses /CsA: the first through the /CS of an inline image, the others through the cs
// operator. /ImA is drawn in the second and third, so the first row expects it to be dropped.
void TesteAnexoPdf::conteudos_data()
{
    QTest::addColumn<QByteArray>("conteudo");
    QTest::addColumn<QString>("erro"); // null: the part is made

    // The inline image's data holds bytes that are no PDF token.
    QTest::newRow("imagem embutida") << QByteArray("q 10 0 0 10 0 0 cm BI /W 4 /H 1 /CS /CsA /BPC 8 ID ) ( ] \xff EI Q")
                                     << QString();
    // #41 is the hexadecimal escape for A, so /Im#41 and /ImA are the same name; comparing the raw
    // spelling would drop an image that the page draws.
    QTest::newRow("nome com #") << QByteArray("q 10 0 0 10 0 0 cm /Im#41 Do Q /CsA cs") << QString();
    // The names here exist, and the stray parenthesis alone must be enough to refuse the part.
    QTest::newRow("parêntese a mais") << QByteArray("q ) /ImA Do Q /CsA cs") << QString::fromUtf8(ERRO_PDF_DANIFICADO);
}

void TesteAnexoPdf::conteudos()
{
    // The names a page's contents use, however written, keep their resources;
    // contents that are not PDF refuse the part rather than cut on a guess.
    QFETCH(QByteArray, conteudo);
    QFETCH(QString, erro);
    const QByteArray pdf = duas_paginas(conteudo.toStdString());
    FontePdf fonte(pdf, 2);
    const PdfGerado parte = fonte.anexo(0, 0);
    QCOMPARE(parte.erro, erro);
    if (erro.isNull()) {
        QVERIFY(parte.pdf);
        QPDF lido;
        lido.processMemoryFile("parte.pdf", parte.pdf->constData(), static_cast<size_t>(parte.pdf->size()));
        QPDFObjectHandle pagina = lido.getAllPages().front();
        QPDFObjectHandle recursos = pagina.getKey("/Resources");
        QVERIFY(recursos.getKey("/ColorSpace").hasKey("/CsA"));
        // True for the row that draws the image and false for the inline image row: what the page
        // does not use must go, not just what belongs to another page.
        QCOMPARE(recursos.getKey("/XObject").hasKey("/ImA"), conteudo.contains("Im#41"));
        // Both pages share one resources dictionary, so Rui's image would still be here if it had
        // been copied as it was.
        QVERIFY(!descomprimido(*parte.pdf).contains("Rui Exemplo"));
    }
    // The other page is another matter.
    QVERIFY(fonte.anexo(1, 1).pdf);
}

// Each row gives the source, the page count declared for it, the range to cut, and the reasons
// expected without and with a NIF. A null `erro` means that the call without a NIF succeeds.
void TesteAnexoPdf::fontes_recusadas_data()
{
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<int>("paginas");
    QTest::addColumn<int>("primeira");
    QTest::addColumn<int>("ultima");
    QTest::addColumn<QString>("erro");
    QTest::addColumn<QString>("erro_com_nif");

    const int n = static_cast<int>(FUNCIONARIOS.size());
    const QString danificado = QString::fromUtf8(ERRO_PDF_DANIFICADO);
    const QString cifrado = QString::fromUtf8(ERRO_PDF_CIFRADO);
    const QString ja_cifrado = QString::fromUtf8(ERRO_PDF_JA_CIFRADO);
    const QByteArray c = recibos_compostos(FUNCIONARIOS);
    QTest::newRow("metade") << c.left(c.size() / 2) << n << 0 << 0 << danificado << danificado;
    // A PDF ends with the offset of its cross-reference table. qpdf can rebuild a table it does
    // not find, but the expected answer is still a refusal.
    QTest::newRow("sem o fim") << c.chopped(40) << n << 1 << 1 << danificado << danificado;
    // Both words have nine letters, so the offsets in the file stay right and the streams alone
    // are broken. The replacement works on a copy because `c` is used again below.
    QTest::newRow("fluxos estragados") << QByteArray(c).replace("endstream", "endstrexm") << n << 1 << 1 << danificado
                                       << danificado;
    // Without a PDF header the reason is ERRO_PDF_INVALIDO, apart from the damaged files above.
    // The range is one page of two because the whole file would be returned unread.
    QTest::newRow("não é PDF") << QByteArray("Recibo\nana@empresa.pt\n") << 2 << 0 << 0
                               << QString::fromUtf8(ERRO_PDF_INVALIDO) << QString::fromUtf8(ERRO_PDF_INVALIDO);
    QTest::newRow("vazio") << QByteArray() << 2 << 1 << 1 << QString::fromUtf8(ERRO_PDF_INVALIDO)
                           << QString::fromUtf8(ERRO_PDF_INVALIDO);
    // The file has three pages and four are declared. Page 1 exists, yet the part is refused,
    // because a count that disagrees means the pages may not be those the caller saw.
    QTest::newRow("outro número de páginas") << c << n + 1 << 1 << 1 << danificado << danificado;
    // With three pages the last index is 2, so a range ending at 3 is refused even though it
    // starts on a page that exists.
    QTest::newRow("páginas além do fim") << c << n << 2 << 3 << QString::fromUtf8(ERRO_PDF_PAGINAS)
                                         << QString::fromUtf8(ERRO_PDF_PAGINAS);
    QTest::newRow("intervalo ao contrário")
        << c << n << 2 << 1 << QString::fromUtf8(ERRO_PDF_PAGINAS) << QString::fromUtf8(ERRO_PDF_PAGINAS);

    // qpdf reads from disk, so the source is written once here and encrypted twice below.
    escrever_ficheiro(u"composto.pdf"_s, c);
    // The second file has an empty user password: it opens without asking, but its contents are
    // still encrypted, so the same reasons are expected.
    for (const auto& [linha, utilizador] : { std::pair { "cifrado com senha de abertura", u"leitor"_s },
             std::pair { "cifrado só com senha de dono", QString() } }) {
        QProcess processo;
        iniciar_linux(processo, u"qpdf"_s,
            { u"--encrypt"_s, utilizador, u"dono"_s, u"256"_s, u"--"_s, u"composto.pdf"_s, u"cifrado.pdf"_s });
        QVERIFY(processo.waitForFinished() && processo.exitCode() == 0);
        const QByteArray cifrado_pdf = ler_ficheiro(u"cifrado.pdf"_s);
        QTest::addRow("%s, uma parte", linha) << cifrado_pdf << n << 1 << 1 << cifrado << ja_cifrado;
        // The whole file without a NIF goes out as it came, still encrypted, so no error is
        // expected. With a NIF it would have to be opened and protected again, which is refused.
        QTest::addRow("%s, o ficheiro inteiro", linha) << cifrado_pdf << n << 0 << n - 1 << QString() << ja_cifrado;
    }
}

void TesteAnexoPdf::fontes_recusadas()
{
    QFETCH(QByteArray, pdf);
    QFETCH(int, paginas);
    QFETCH(int, primeira);
    QFETCH(int, ultima);
    QFETCH(QString, erro);
    QFETCH(QString, erro_com_nif);

    // One source serves the three calls, so an earlier refusal must not change a later answer.
    FontePdf fonte(pdf, paginas);
    const PdfGerado sem_nif = fonte.anexo(primeira, ultima);
    if (erro.isNull()) {
        QVERIFY(sem_nif.pdf && *sem_nif.pdf == pdf);
    } else {
        QVERIFY(!sem_nif.pdf);
        QCOMPARE(sem_nif.erro, erro);
        // Asking again gives the same reason.
        QCOMPARE(fonte.anexo(primeira, ultima).erro, erro);
    }
    // A NIF rules out the shortcut of returning the bytes unread, so each row is refused here,
    // including those whose whole file was accepted above.
    const PdfGerado com_nif = fonte.anexo(primeira, ultima, FUNCIONARIOS.first().nif);
    QVERIFY(!com_nif.pdf);
    QCOMPARE(com_nif.erro, erro_com_nif);
}

// Pages come in counted from 0 and appear in the name counted from 1, so 2 and 3 give _p3-4; a
// range of one page shows a single number.
void TesteAnexoPdf::nome_do_anexo_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<int>("primeira");
    QTest::addColumn<int>("ultima");
    QTest::addColumn<QString>("anexo");

    QTest::newRow("intervalo") << u"recibos_novembro.pdf"_s << 2 << 3 << u"recibos_novembro_p3-4.pdf"_s;
    QTest::newRow("uma página") << u"recibos_novembro.pdf"_s << 2 << 2 << u"recibos_novembro_p3.pdf"_s;
    QTest::newRow("primeira página") << u"recibos.pdf"_s << 0 << 0 << u"recibos_p1.pdf"_s;
    QTest::newRow("mil páginas") << u"recibos.pdf"_s << 998 << 999 << u"recibos_p999-1000.pdf"_s;
    // The extension keeps its own case, and the page numbers go in before it.
    QTest::newRow("PDF em maiúsculas") << u"RECIBOS.PDF"_s << 0 << 1 << u"RECIBOS_p1-2.PDF"_s;
    QTest::newRow("pontos no nome") << u"recibos.nov.2026.pdf"_s << 4 << 4 << u"recibos.nov.2026_p5.pdf"_s;
    QTest::newRow("sem extensão") << u"recibos"_s << 0 << 0 << u"recibos_p1.pdf"_s;
    // An ending other than .pdf counts as part of the name, so it stays and .pdf is added after
    // the page numbers.
    QTest::newRow("outra extensão") << u"recibos.nov"_s << 0 << 0 << u"recibos.nov_p1.pdf"_s;
    QTest::newRow("só a extensão") << u".pdf"_s << 0 << 0 << u"_p1.pdf"_s;
    QTest::newRow("espaços e acentos") << u"Recibos de Março.pdf"_s << 1 << 1 << u"Recibos de Março_p2.pdf"_s;
    // The suffix _p10-11 takes 7 characters and .pdf takes 4, which leaves 255 − 7 − 4 = 244 of
    // the 251 letters.
    QTest::newRow("255 caracteres") << QString(251, u'a') + u".pdf"_s << 9 << 10
                                    << QString(244, u'a') + u"_p10-11.pdf"_s;
    // _p1 and .pdf leave 248 units, which would end in the middle of the two-unit emoji. The cut
    // goes back to 247, and the name has 254 units.
    QTest::newRow("sem partir um par de substitutos")
        << QString(247, u'a') + u"😀.pdf"_s << 0 << 0 << QString(247, u'a') + u"_p1.pdf"_s;
}

void TesteAnexoPdf::nome_do_anexo()
{
    QFETCH(QString, nome);
    QFETCH(int, primeira);
    QFETCH(int, ultima);
    QFETCH(QString, anexo);
    const QString feito = nome_anexo_parte(nome, primeira, ultima);
    QCOMPARE(feito, anexo);
    // size() counts UTF-16 units, so an emoji counts as two towards the limit.
    QVERIFY(feito.size() <= 255);
}

TALONIX_TEST_MAIN_EM(QGuiApplication, TesteAnexoPdf)
#include "tst_anexo_pdf.moc"
