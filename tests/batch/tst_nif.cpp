// The employee's NIF as read from a payslip's text: check digits, the kinds of
// person, how it may be printed, and which of several is the employee's.
#include "batch/nif.h"
#include "support/apoio.h"

#include <QCoreApplication>

using namespace talonix;
using namespace Qt::StringLiterals;

namespace {

// A payslip's lines: `fora` in the header, a line apart from `bloco`, the
// employee block.
QString recibo(const QString& fora, const QString& bloco)
{
    // The "Categoria" line matters: the employee block reaches one line above its label, and
    // without this line between them `fora` would fall inside it. The amounts after the block are
    // too short to be read as a NIF.
    return u"Recibo de Vencimento\nEmpresa Exemplo, Lda\n"_s + fora + u"\nCategoria: Técnico\n"_s + bloco
        + u"\nVencimento base 1 000,00\nTotal 850,00\n"_s;
}

} // namespace

// Two functions are tested: nif_pessoa_singular, which judges a bare string, and nif_funcionario,
// which searches a whole payslip for the one number that can be the employee's and gives nothing
// when it cannot tell.
class TesteNif : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pessoa_singular_data();
    void pessoa_singular();
    void nif_funcionario_data();
    void nif_funcionario();
};

void TesteNif::pessoa_singular_data()
{
    QTest::addColumn<QString>("nif");
    QTest::addColumn<bool>("valido");

    // The check digit comes from the first eight digits weighted 9 down to 2: here the sum is 156,
    // the remainder by 11 is 2, and 11 - 2 = 9.
    QTest::newRow("1: controlo certo") << u"123456789"_s << true;
    QTest::newRow("1: controlo errado") << u"123456780"_s << false;
    QTest::newRow("2") << u"234567899"_s << true;
    QTest::newRow("3") << u"300000006"_s << true;
    QTest::newRow("resto 0 dá controlo 0") << u"100000010"_s << true;
    // The sum is 9 + 14 = 23, remainder 1. Then 11 - 1 = 10 does not fit in one digit and becomes
    // 0, so the next row's 1 is wrong.
    QTest::newRow("resto 1 dá controlo 0") << u"100000070"_s << true;
    QTest::newRow("resto 1 com controlo 1") << u"100000071"_s << false;
    QTest::newRow("45: não residente") << u"451234561"_s << true;
    // From here to the 9 row the check digits are right, so the leading digits alone must cause
    // the refusal. For 400000008: 36 leaves 3, and 11 - 3 = 8.
    QTest::newRow("40: não é pessoa singular") << u"400000008"_s << false;
    QTest::newRow("5: pessoa coletiva") << u"500000000"_s << false;
    QTest::newRow("7: outras entidades") << u"700000003"_s << false;
    QTest::newRow("9: pessoa coletiva") << u"987654322"_s << false;
    QTest::newRow("oito dígitos") << u"12345678"_s << false;
    QTest::newRow("dez dígitos") << u"1234567890"_s << false;
    // Grouped digits are refused here; joining them is part of reading the payslip's text.
    QTest::newRow("com espaço") << u"123 456 789"_s << false;
    // Unicode also classes these as digits, so a test such as QChar::isDigit would let them
    // through.
    QTest::newRow("dígitos de largura total") << u"１２３４５６７８９"_s << false;
    QTest::newRow("vazio") << QString() << false;
}

void TesteNif::pessoa_singular()
{
    QFETCH(QString, nif);
    QFETCH(bool, valido);
    QCOMPARE(nif_pessoa_singular(nif), valido);
}

void TesteNif::nif_funcionario_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("nif"); // null: none

    // The NISS has eleven digits and begins like the NIF, so a search that ignored what surrounds
    // nine digits could take part of it.
    const QString bloco_ana = u"Nome NIF\nAna Exemplo 123456789\nNISS 12345678901"_s;
    QTest::newRow("um só NIF") << recibo({}, bloco_ana) << u"123456789"_s;
    QTest::newRow("controlo errado") << recibo({}, u"Nome\nAna Exemplo 123456780"_s) << QString();
    QTest::newRow("sem NIF") << recibo({}, u"Nome\nAna Exemplo"_s) << QString();
    QTest::newRow("texto vazio") << QString() << QString();
    QTest::newRow("o mesmo NIF duas vezes") << recibo(u"Contribuinte 123456789"_s, bloco_ana) << u"123456789"_s;

    // The company's NIF is a legal person's, never the employee's.
    QTest::newRow("NIF da empresa ao lado") << recibo(u"NIF da empresa 500000000"_s, bloco_ana) << u"123456789"_s;
    QTest::newRow("só o NIF da empresa") << recibo(u"NIF 500000000"_s, u"Nome\nAna Exemplo"_s) << QString();
    QTest::newRow("não residente") << recibo(u"NIF 500000000"_s, u"Nome\nAna Exemplo 451234561"_s) << u"451234561"_s;

    // Two natural persons (an employer in his own name, a spouse): the one in
    // the employee block, from the line before the label to the one after the name.
    QTest::newRow("dois: o do bloco") << recibo(u"Entidade patronal: Rui Exemplo NIF 234567899"_s, bloco_ana)
                                      << u"123456789"_s;
    QTest::newRow("dois: linha antes do rótulo")
        << recibo(u"Rui Exemplo NIF 234567899"_s, u"NIF 123456789\nNome\nAna Exemplo"_s) << u"123456789"_s;
    QTest::newRow("dois: linha saltada entre rótulo e nome")
        << recibo(u"NIF 234567899"_s, u"Nome\nNIF 123456789\nAna Exemplo"_s) << u"123456789"_s;
    QTest::newRow("dois: linha depois do nome")
        << recibo(u"NIF 234567899"_s, u"Nome\nAna Exemplo\nNIF 123456789"_s) << u"123456789"_s;
    // The block ends one line after the name, so neither number is in it, and with two candidates
    // left there is no answer.
    QTest::newRow("dois: duas linhas depois do nome já não")
        << recibo(u"NIF 234567899"_s, u"Nome\nAna Exemplo\nCategoria\nNIF 123456789"_s) << QString();
    // Both are in the block, so nothing is returned: a missing NIF is preferred to the wrong
    // person's.
    QTest::newRow("dois: ambos no bloco")
        << recibo({}, u"Nome\nAna Exemplo 123456789\nCônjuge 234567899"_s) << QString();
    // The blank lines keep the block, which begins just one line above "Nome", away from both
    // numbers.
    QTest::newRow("dois: nenhum no bloco")
        << recibo(u"NIF 234567899\nNIF 123456789"_s, u"\n\n\nNome\nAna Exemplo"_s) << QString();
    QTest::newRow("dois: sem nome") << u"NIF 234567899\nNIF 123456789\n"_s << QString();
    // The company's number is inside the block but is no candidate, so it does not make the choice
    // ambiguous.
    QTest::newRow("dois e o da empresa no bloco")
        << recibo(u"NIF 234567899"_s, u"Nome NIF 500000000\nAna Exemplo 123456789"_s) << u"123456789"_s;

    // How it may be printed.
    QTest::newRow("em grupos de três") << recibo({}, u"Nome\nAna Exemplo\nNIF 123 456 789"_s) << u"123456789"_s;
    QTest::newRow("grupos com espaço inquebrável")
        << recibo({}, u"Nome\nAna Exemplo\nNIF 123\u00A0456\u202F789"_s) << u"123456789"_s;
    QTest::newRow("grupos com dois espaços") << recibo({}, u"Nome\nAna Exemplo\nNIF 123  456  789"_s) << QString();
    QTest::newRow("grupos de outra medida") << recibo({}, u"Nome\nAna Exemplo\nNIF 12 3456 789"_s) << QString();
    // A fourth group makes this a longer number, and no nine digits may be cut out of it, from
    // either end.
    QTest::newRow("mais um grupo depois") << recibo({}, u"Nome\nAna Exemplo\n123 456 789 012"_s) << QString();
    QTest::newRow("mais um grupo antes") << recibo({}, u"Nome\nAna Exemplo\n012 123 456 789"_s) << QString();
    QTest::newRow("colado a letras") << recibo({}, u"Nome\nAna Exemplo\nNIF:PT123456789"_s) << u"123456789"_s;
    QTest::newRow("dentro de dez dígitos") << recibo({}, u"Nome\nAna Exemplo\n1123456789"_s) << QString();
    QTest::newRow("dentro do NISS") << recibo({}, u"Nome\nAna Exemplo\nNISS 12345678901"_s) << QString();
    // A comma or point with a digit on its other side makes the number part of an amount. The full
    // stop that ends a sentence, two rows below, has no digit after it and does no harm.
    QTest::newRow("parte de um montante") << recibo({}, u"Nome\nAna Exemplo\nTotal 123456789,00"_s) << QString();
    QTest::newRow("depois de um ponto de milhares")
        << recibo({}, u"Nome\nAna Exemplo\nTotal 1.123456789"_s) << QString();
    QTest::newRow("frase que acaba no NIF") << recibo({}, u"Nome\nAna Exemplo, NIF 123456789."_s) << u"123456789"_s;
    QTest::newRow("seguido de espaço e número") << recibo({}, u"Nome\nAna Exemplo\n123456789 2"_s) << u"123456789"_s;
    // The neighbour is an Arabic-Indic digit: it cannot be part of a NIF, yet it still counts as a
    // digit touching the number.
    QTest::newRow("colado a dígitos árabes") << recibo({}, u"Nome\nAna Exemplo\n١123456789"_s) << QString();
}

void TesteNif::nif_funcionario()
{
    QFETCH(QString, texto);
    QFETCH(QString, nif);
    // Qualified because the test slot has the same name and would otherwise be found first.
    const std::optional<QString> lido = talonix::nif_funcionario(texto);
    QCOMPARE(lido.value_or(QString()), nif);
    // An empty QString equals a null one, so the comparison above would miss a result that is
    // present but empty; this one tells them apart.
    QCOMPARE(lido.has_value(), !nif.isNull());
}

TALONIX_TEST_MAIN_CORE(TesteNif)
#include "tst_nif.moc"
