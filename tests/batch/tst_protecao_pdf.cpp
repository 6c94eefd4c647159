// A payslip protected with the employee's NIF, a whole file or a part of a
// combined one: a viewer asks for the NIF and opens it with nothing else;
// AES-256 of revision 6 with an owner password that is not the NIF; printing
// and copying allowed, changes not; drawn afresh every time.
#include "apoio_pdf.h"
#include "batch/anexo_pdf.h"
#include "batch/cifra_pdf.h"
#include "support/apoio.h"
#include "support/pdf_composto.h"

#include <poppler-qt6.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include <QGuiApplication>

#include <functional>
#include <map>

using namespace talonix;
using namespace talonix::teste;
using namespace Qt::StringLiterals;

namespace {

// Draws payslips for two employees, protects them through FontePdf::anexo and reads the results
// back with two independent readers, Poppler and qpdf. initTestCase fills the two source PDFs that
// the protection and refusal tests then share. The last test goes round FontePdf and compares
// pdf::cifrar with qpdf's own encryption on a small document. The position of an employee in this
// list is also the page number in the combined file, so its order matters.
const QList<Funcionario> FUNCIONARIOS {
    { u"Ana Exemplo"_s, u"ana@empresa.pt"_s, u"123456789"_s },
    { u"Rui Exemplo"_s, u"rui@empresa.pt"_s, u"234567899"_s },
};
// Its check digit is right: 5 × 9 = 45 leaves 1 modulo 11, which gives 0. A refusal of it
// therefore rests on its being a company's number, not on a bad checksum.
const QByteArray NIF_EMPRESA = "500000000";

// The /U entry of the encryption dictionary: a hash of the user password with
// fresh random salts.
std::string entrada_u(const QByteArray& pdf, const QByteArray& senha)
{
    QPDF documento;
    // qpdf reads from the caller's buffer without copying it, so `pdf` must outlive `documento`. A
    // wrong password throws here.
    documento.processMemoryFile("protegido.pdf", pdf.constData(), static_cast<size_t>(pdf.size()), senha.constData());
    return documento.getTrailer().getKey("/Encrypt").getKey("/U").getStringValue();
}

} // namespace

class TesteProtecaoPdf : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void protegido_data();
    void protegido();
    void nif_invalido_data();
    void nif_invalido();
    void cifra_como_a_do_qpdf();

private:
    QByteArray so_ana_;
    QByteArray composto_;
};

void TesteProtecaoPdf::initTestCase()
{
    QVERIFY(escrever_pdf(u"ana.pdf"_s, { recibo_de(FUNCIONARIOS.first()) }));
    so_ana_ = ler_ficheiro(u"ana.pdf"_s);
    composto_ = recibos_compostos(FUNCIONARIOS);
    // An empty or unreadable file stops the run here: Qt Test runs no test function once
    // initTestCase has failed.
    QVERIFY(so_ana_.startsWith("%PDF-") && composto_.startsWith("%PDF-"));
}

void TesteProtecaoPdf::protegido_data()
{
    QTest::addColumn<bool>("inteiro");
    QTest::addColumn<int>("pagina");
    QTest::newRow("ficheiro de um só recibo") << true << 0;
    // The second page, so that a mix-up of page positions would show the other employee's name.
    QTest::newRow("parte de um ficheiro composto") << false << 1;
}

void TesteProtecaoPdf::protegido()
{
    QFETCH(bool, inteiro);
    QFETCH(int, pagina);
    const QByteArray& origem = inteiro ? so_ana_ : composto_;
    const Funcionario& f = FUNCIONARIOS[pagina];
    // 1 - 0 = 1 and 1 - 1 = 0: this picks the other employee only while the list holds exactly
    // two.
    const Funcionario& outro = FUNCIONARIOS[1 - pagina];
    const QByteArray nif = f.nif.toLatin1();
    FontePdf fonte(origem, inteiro ? 1 : static_cast<int>(FUNCIONARIOS.size()));
    const PdfGerado protegido = fonte.anexo(pagina, pagina, f.nif);
    QVERIFY2(protegido.pdf, qPrintable(protegido.erro));
    QVERIFY(protegido.erro.isEmpty());

    // A viewer asks: the NIF opens it, nothing else does.
    const auto sem_senha = abrir_poppler(*protegido.pdf);
    // A missing password still yields a document, only a locked one; null would mean that Poppler
    // could not read the file at all.
    QVERIFY(sem_senha && sem_senha->isLocked());
    for (const QByteArray& errada : { NIF_EMPRESA, outro.nif.toLatin1() }) {
        const auto recusado = abrir_poppler(*protegido.pdf, errada);
        QVERIFY(recusado && recusado->isLocked());
    }
    const auto aberto = abrir_poppler(*protegido.pdf, nif);
    QVERIFY(aberto && !aberto->isLocked());
    QCOMPARE(aberto->numPages(), 1);
    const QString texto = textos_das_paginas(*aberto).first();
    QVERIFY2(texto.contains(f.nome) && !texto.contains(outro.nome), qPrintable(texto));

    // Read back with qpdf: the method, the permissions, and the NIF being the
    // user password only.
    QPDF documento;
    // Silences the printing of warnings only; they are still collected for anyWarnings() below.
    documento.setSuppressWarnings(true);
    documento.processMemoryFile(
        "protegido.pdf", protegido.pdf->constData(), static_cast<size_t>(protegido.pdf->size()), nif.constData());
    // qpdf reads objects on demand. Walking the page tree makes it decrypt and parse them, so that
    // damage there surfaces before the warnings are checked.
    documento.getAllPages();
    QVERIFY(!documento.anyWarnings());
    int r = 0, p = 0, v = 0;
    QPDF::encryption_method_e fluxos {}, textos {}, ficheiros {};
    QVERIFY(documento.isEncrypted(r, p, v, fluxos, textos, ficheiros));
    QCOMPARE(r, 6);
    QCOMPARE(v, 5);
    QCOMPARE(fluxos, QPDF::e_aesv3);
    QCOMPARE(textos, QPDF::e_aesv3);
    QCOMPARE(ficheiros, QPDF::e_aesv3);
    QVERIFY(documento.userPasswordMatched());
    QVERIFY(!documento.ownerPasswordMatched());
    // These answers come from the permission bits, whichever password opened the file. They are
    // also true for an unencrypted file, so they mean something only after the isEncrypted check.
    QVERIFY(documento.allowPrintHighRes());
    QVERIFY(documento.allowExtractAll());
    QVERIFY(!documento.allowModifyOther());
    QVERIFY(!documento.allowModifyAnnotation());
    QVERIFY(!documento.allowModifyForm());
    QVERIFY(!documento.allowModifyAssembly());

    QPDF sem_nif;
    sem_nif.setSuppressWarnings(true);
    try {
        sem_nif.processMemoryFile(
            "protegido.pdf", protegido.pdf->constData(), static_cast<size_t>(protegido.pdf->size()));
        // QFAIL returns from the test, so a file that opens without a password never reaches the
        // checks below.
        QFAIL("qpdf opened it without a password");
    } catch (const QPDFExc& e) {
        QCOMPARE(e.getErrorCode(), qpdf_e_password);
    }

    // Another protection of the same pages: new salts, new key, new IVs.
    const PdfGerado outra_vez = fonte.anexo(pagina, pagina, f.nif);
    QVERIFY(outra_vez.pdf);
    QVERIFY(*outra_vez.pdf != *protegido.pdf);
    // Whole files could differ in a file identifier alone; a different /U for the same NIF shows
    // that the salts themselves changed.
    QVERIFY(entrada_u(*outra_vez.pdf, nif) != entrada_u(*protegido.pdf, nif));
}

void TesteProtecaoPdf::nif_invalido_data()
{
    QTest::addColumn<QString>("nif");
    QTest::newRow("vazio") << QString();
    // 123456789 is valid: its weighted sum is 156, which leaves 2 modulo 11, and 11 - 2 = 9.
    // Ending in 0 breaks only the check digit.
    QTest::newRow("controlo errado") << u"123456780"_s;
    QTest::newRow("da empresa") << QString::fromLatin1(NIF_EMPRESA);
    // The digits alone form a valid NIF, so this row fails if spaces are ever stripped instead of
    // refused.
    QTest::newRow("com espaços") << u"123 456 789"_s;
}

void TesteProtecaoPdf::nif_invalido()
{
    // Never a payslip whose password is empty or not a person's NIF.
    QFETCH(QString, nif);
    FontePdf fonte(composto_, static_cast<int>(FUNCIONARIOS.size()));
    // One page, then both: the refusal must not depend on how many pages are asked for.
    for (const auto& [primeira, ultima] : { std::pair { 0, 0 }, std::pair { 0, 1 } }) {
        const PdfGerado gerado = fonte.anexo(primeira, ultima, nif);
        QVERIFY(!gerado.pdf);
        QCOMPARE(gerado.erro, QString::fromUtf8(ERRO_NIF_INVALIDO));
    }
}

void TesteProtecaoPdf::cifra_como_a_do_qpdf()
{
    // The passwords' hashes are ours: a document our dictionary encrypts opens
    // in qpdf with either password, and says what qpdf's own revision 6 says.
    QPDF origem;
    origem.emptyPDF();
    // Indirect on purpose: strings are encrypted within indirect objects, while the trailer itself
    // is written in clear. A direct dictionary would leave the title untested.
    QPDFObjectHandle informacao = origem.makeIndirectObject(QPDFObjectHandle::newDictionary());
    informacao.replaceKey("/Title", QPDFObjectHandle::newString("Recibo de Ana Exemplo"));
    origem.getTrailer().replaceKey("/Info", informacao);
    const auto escrito = [&](const std::function<void(QPDFWriter&)>& cifrar) {
        QPDFWriter escritor(origem);
        escritor.setOutputMemory();
        // Encryption has to be set before write(), and the buffer exists only after it.
        cifrar(escritor);
        escritor.write();
        const auto saida = escritor.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(saida->getBuffer()), saida->getSize());
    };
    const std::string nosso = escrito([](QPDFWriter& w) { pdf::cifrar(w, "123456789", "senha do dono"); });
    const std::string do_qpdf = escrito([](QPDFWriter& w) {
        // The flags allow accessibility and extraction, then deny assembly, annotation, form
        // filling and other changes.
        w.setR6EncryptionParameters(
            "123456789", "senha do dono", true, true, false, false, false, false, qpdf_r3p_full, true);
    });
    std::map<std::string, std::string> dicionarios[2];
    for (int i = 0; i < 2; ++i) {
        for (const char* senha : { "123456789", "senha do dono" }) {
            const std::string& bytes = i == 0 ? nosso : do_qpdf;
            QPDF lido;
            lido.setSuppressWarnings(true);
            lido.processMemoryFile("cifrado.pdf", bytes.data(), bytes.size(), senha);
            QCOMPARE(lido.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Recibo de Ana Exemplo");
            QCOMPARE(lido.ownerPasswordMatched(), std::string(senha) == "senha do dono");
            QCOMPARE(lido.userPasswordMatched(), std::string(senha) == "123456789");
            QVERIFY(!lido.anyWarnings());
            for (auto [chave, valor] : lido.getTrailer().getKey("/Encrypt").ditems()) {
                // Strings here hold salted hashes and wrapped keys that differ on each run, so
                // only their length is kept: /U becomes "48", while /R stays "6". The second
                // password's pass overwrites the same keys with equal values.
                dicionarios[i][chave]
                    = valor.isString() ? std::to_string(valor.getStringValue().size()) : valor.unparse();
            }
        }
    }
    // Comparing whole maps also catches an entry present on one side only.
    QCOMPARE(dicionarios[0], dicionarios[1]);
}

TALONIX_TEST_MAIN_EM(QGuiApplication, TesteProtecaoPdf)
#include "tst_protecao_pdf.moc"
