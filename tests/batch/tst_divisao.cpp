// The split rule: which pages of a file make each payslip, and what each
// payslip says, over page texts as the PDF reader gives them.
#include "batch/divisao.h"
#include "support/apoio.h"

#include <QCoreApplication>

using namespace talonix;
using namespace Qt::StringLiterals;

namespace {

// A payslip page: the header, the employee block when `nome` is given, the
// lines of `enderecos` in that order, and a few pay rows.
QString pagina(const QString& nome, const QStringList& enderecos = {})
{
    // The first two lines are the same on every page made here, so they tell nothing about whose
    // payslip it is. Only the employee block and the addresses can.
    QString texto = u"Recibo de Vencimento          Março 2026\nEmpresa Exemplo, Lda\n"_s;
    // The test is for null, not empty: a default QString() leaves the whole block out, while a
    // name that is empty but not null would still print the label line.
    if (!nome.isNull()) {
        // The name stands on the line below its label and shares that line with the nine-digit
        // number. The parser has to cut it there: "Ana Exemplo    123456789" is expected back as
        // "Ana Exemplo".
        texto += u"Nome                          NIF\n"_s + nome + u"                123456789\nNISS 12345678901\n"_s;
    }
    // Order matters to the callers, because the first address on the page is the one the rows
    // expect as the payslip's email.
    for (const QString& e : enderecos) {
        texto += u"Email: "_s + e + u'\n';
    }
    return texto + u"101 Vencimento base     1 000,00 €\n102 Subsídio de alimentação    7,63\n"_s;
}

// A page that only continues: a table, notes, the HR department's address.
QString continuacao(const QStringList& enderecos = {})
{
    // There is no "Nome" label here, so a page from this helper gives the split rule no employee
    // name. At most it brings an address.
    QString texto = u"Recibo de Vencimento (continuação)\nEmpresa Exemplo, Lda\n201 Horas extra   50,00 €\n"_s;
    for (const QString& e : enderecos) {
        texto += u"Dúvidas: "_s + e + u'\n';
    }
    return texto;
}

// Shared by the rows below. The first three stand for one employee each, while RH turns up on
// pages of different employees and so cannot by itself tell two payslips apart.
const QString ANA = u"ana@empresa.pt"_s;
const QString RUI = u"rui@empresa.pt"_s;
const QString EVA = u"eva@empresa.pt"_s;
const QString RH = u"rh@empresa.pt"_s;

// A part as one line: "first-last address | employee | addresses".
QString descrever(const Parte& p)
{
    // Pages count from 0 and both ends are included, so "0-1" is two pages. The three texts go in
    // through a single arg() call, which fills them in one pass, so a "%" inside a name is not
    // taken for a placeholder. A part with no data still gives its separators: "0-1 (sem endereço)
    // |  | ".
    return u"%1-%2 %3 | %4 | %5"_s.arg(p.primeira_pagina)
        .arg(p.ultima_pagina)
        .arg(p.dados.email.value_or(u"(sem endereço)"_s), p.dados.nome_func, p.enderecos.join(u", "_s));
}

// The newline after each page keeps the last line of one page and the first line of the next
// apart. Without it "Nome" and "Ana Exemplo 123456789" would run together as one line.
QString texto_de(const QStringList& paginas)
{
    QString texto;
    for (const QString& p : paginas) {
        texto += p + u'\n';
    }
    return texto;
}

} // namespace

// Qt Test calls dividir() once for each row that dividir_data() adds, pairing the two by the
// "_data" suffix. A failed row does not stop the others.
class TesteDivisao : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dividir_data();
    void dividir();
    void sem_paginas();
};

void TesteDivisao::dividir_data()
{
    // The first column is the input, one string per page. The second is the expected parts in
    // descrever() form. dividir() fetches both by these exact names.
    QTest::addColumn<QStringList>("paginas");
    QTest::addColumn<QStringList>("partes");

    // One employee's pages stay one payslip.
    QTest::newRow("uma página") << QStringList { pagina(u"Ana Exemplo"_s, { ANA }) }
                                << QStringList { u"0-0 ana@empresa.pt | Ana Exemplo | ana@empresa.pt"_s };
    QTest::newRow("a segunda repete o cabeçalho") << QStringList { pagina(u"Ana Exemplo"_s, { ANA }),
        pagina(u"Ana Exemplo"_s, { ANA }) } << QStringList { u"0-1 ana@empresa.pt | Ana Exemplo | ana@empresa.pt"_s };
    // A repeated name with no address is not a new person, and the part keeps the address it
    // already has.
    QTest::newRow("a segunda repete o cabeçalho sem endereço") << QStringList { pagina(u"Ana Exemplo"_s, { ANA }),
        pagina(u"Ana Exemplo"_s) } << QStringList { u"0-1 ana@empresa.pt | Ana Exemplo | ana@empresa.pt"_s };
    // The extra address joins the list but does not replace the email, which stays the first one
    // read.
    QTest::newRow("a segunda traz o endereço dos RH") << QStringList { pagina(u"Ana Exemplo"_s, { ANA }),
        continuacao({ RH }) } << QStringList { u"0-1 ana@empresa.pt | Ana Exemplo | ana@empresa.pt, rh@empresa.pt"_s };
    // Addresses are listed by first appearance over the whole part. Page 0 gives ana, page 1 gives
    // rh and then ana again, so the result is "ana, rh" with the repeat dropped.
    QTest::newRow("a segunda repete o nome com os RH primeiro e o endereço dela")
        << QStringList { pagina(u"Ana Exemplo"_s, { ANA }), pagina(u"Ana Exemplo"_s, { RH, ANA }) }
        << QStringList { u"0-1 ana@empresa.pt | Ana Exemplo | ana@empresa.pt, rh@empresa.pt"_s };
    QTest::newRow("a segunda repete o nome com os RH, que a primeira também traz")
        << QStringList { pagina(u"Ana Exemplo"_s, { ANA, RH }), pagina(u"Ana Exemplo"_s, { RH }) }
        << QStringList { u"0-1 ana@empresa.pt | Ana Exemplo | ana@empresa.pt, rh@empresa.pt"_s };
    // Names are compared without regard to case or runs of spaces, but the spelling reported is
    // the one on the first page.
    QTest::newRow("o nome em maiúsculas e com outros espaços") << QStringList { pagina(u"Ana Exemplo"_s, { ANA }),
        pagina(u"ANA   EXEMPLO"_s, { ANA }) } << QStringList { u"0-1 ana@empresa.pt | Ana Exemplo | ana@empresa.pt"_s };
    // Addresses that differ only in case count as one. The first spelling is kept, both as the
    // email and in the list.
    QTest::newRow("o endereço com outra caixa") << QStringList { pagina(u"Ana Exemplo"_s, { u"Ana@Empresa.PT"_s }),
        pagina(u"Ana Exemplo"_s, { ANA }) } << QStringList { u"0-1 Ana@Empresa.PT | Ana Exemplo | Ana@Empresa.PT"_s };
    // Neither page has both the label and the name, so the name can only be found when the two are
    // read as one text.
    QTest::newRow("o rótulo acaba uma página e o nome começa a outra")
        << QStringList { u"Recibo\nEmpresa Exemplo, Lda\nNome"_s, u"Ana Exemplo 123456789\n"_s + ANA }
        << QStringList { u"0-1 ana@empresa.pt | Ana Exemplo | ana@empresa.pt"_s };
    QTest::newRow("nome na primeira, endereço só na segunda") << QStringList { pagina(u"Ana Exemplo"_s),
        pagina(u"Ana Exemplo"_s, { ANA }) } << QStringList { u"0-1 ana@empresa.pt | Ana Exemplo | ana@empresa.pt"_s };
    // A leading page that names nobody is not a payslip of its own. It goes with the first one
    // after it, so the range starts at 0 and not at 1.
    QTest::newRow("uma capa sem nome nem endereço") << QStringList { u"Recibos de Março\n"_s,
        pagina(u"Ana Exemplo"_s, { ANA }) } << QStringList { u"0-1 ana@empresa.pt | Ana Exemplo | ana@empresa.pt"_s };
    // Pages with no text still make one part that covers them, so no page drops out of the result.
    // Compare sem_paginas(), where there are no pages at all.
    QTest::newRow("páginas sem texto") << QStringList { QString(), QString() }
                                       << QStringList { u"0-1 (sem endereço) |  | "_s };

    // Several employees: one payslip each.
    QTest::newRow("três funcionários") << QStringList { pagina(u"Ana Exemplo"_s, { ANA }),
        pagina(u"Rui Exemplo"_s, { RUI }), pagina(u"Eva Exemplo"_s, { EVA }) }
                                       << QStringList { u"0-0 ana@empresa.pt | Ana Exemplo | ana@empresa.pt"_s,
                                              u"1-1 rui@empresa.pt | Rui Exemplo | rui@empresa.pt"_s,
                                              u"2-2 eva@empresa.pt | Eva Exemplo | eva@empresa.pt"_s };
    // A page without a name goes to the part before it, whether or not it has an address. Pages 1
    // and 2 go to Ana, giving 0-2, and page 4 goes to Rui, giving 3-4.
    QTest::newRow("páginas de continuação ficam com o recibo em mão")
        << QStringList { pagina(u"Ana Exemplo"_s, { ANA }), continuacao(), continuacao({ RH }),
               pagina(u"Rui Exemplo"_s, { RUI }), continuacao() }
        << QStringList { u"0-2 ana@empresa.pt | Ana Exemplo | ana@empresa.pt, rh@empresa.pt"_s,
               u"3-4 rui@empresa.pt | Rui Exemplo | rui@empresa.pt"_s };
    // A new name is enough to start a part. Rui's stays without an address and takes none from the
    // pages around it.
    QTest::newRow("um funcionário sem endereço no meio")
        << QStringList { pagina(u"Ana Exemplo"_s, { ANA }), pagina(u"Rui Exemplo"_s),
               pagina(u"Eva Exemplo"_s, { EVA }) }
        << QStringList { u"0-0 ana@empresa.pt | Ana Exemplo | ana@empresa.pt"_s,
               u"1-1 (sem endereço) | Rui Exemplo | "_s, u"2-2 eva@empresa.pt | Eva Exemplo | eva@empresa.pt"_s };
    // Pages 0 and 1 share both the name and the rh address and must still split, because each has
    // a different address of its own. Rui's page matters too: with only one name in the file, all
    // pages would stay together, as the last rows show.
    QTest::newRow("homónimos com endereços diferentes")
        << QStringList { pagina(u"Ana Exemplo"_s, { ANA, RH }), pagina(u"Ana Exemplo"_s, { EVA, RH }),
               pagina(u"Rui Exemplo"_s, { RUI, RH }) }
        << QStringList { u"0-0 ana@empresa.pt | Ana Exemplo | ana@empresa.pt, rh@empresa.pt"_s,
               u"1-1 eva@empresa.pt | Ana Exemplo | eva@empresa.pt, rh@empresa.pt"_s,
               u"2-2 rui@empresa.pt | Rui Exemplo | rui@empresa.pt, rh@empresa.pt"_s };
    // Page 1 repeats the name but has an address that page 0 lacks, much like the namesakes above.
    // It stays, and here rh is found under both Ana and Rui, while eva was found under one name
    // only.
    QTest::newRow("os RH na segunda página de cada recibo")
        << QStringList { pagina(u"Ana Exemplo"_s, { ANA }), pagina(u"Ana Exemplo"_s, { RH }),
               pagina(u"Rui Exemplo"_s, { RUI }), pagina(u"Rui Exemplo"_s, { RH }) }
        << QStringList { u"0-1 ana@empresa.pt | Ana Exemplo | ana@empresa.pt, rh@empresa.pt"_s,
               u"2-3 rui@empresa.pt | Rui Exemplo | rui@empresa.pt, rh@empresa.pt"_s };
    // The email is the first address read even when several payslips share it. The employee's own
    // address is then second in the list.
    QTest::newRow("os RH primeiro em cada recibo")
        << QStringList { pagina(u"Ana Exemplo"_s, { RH, ANA }), pagina(u"Rui Exemplo"_s, { RH, RUI }) }
        << QStringList { u"0-0 rh@empresa.pt | Ana Exemplo | rh@empresa.pt, ana@empresa.pt"_s,
               u"1-1 rh@empresa.pt | Rui Exemplo | rh@empresa.pt, rui@empresa.pt"_s };
    // Without a name, another person's address does not start a part. The sign left for the caller
    // is that the part lists two addresses.
    QTest::newRow("uma continuação com o endereço de outro fica, assinalada")
        << QStringList { pagina(u"Ana Exemplo"_s, { ANA }), continuacao({ EVA }) }
        << QStringList { u"0-1 ana@empresa.pt | Ana Exemplo | ana@empresa.pt, eva@empresa.pt"_s };

    // One employee twice: together, one payslip; apart, two with one address.
    QTest::newRow("o mesmo funcionário duas vezes seguidas")
        << QStringList { pagina(u"Ana Exemplo"_s, { ANA }), pagina(u"Ana Exemplo"_s, { ANA }),
               pagina(u"Rui Exemplo"_s, { RUI }) }
        << QStringList { u"0-1 ana@empresa.pt | Ana Exemplo | ana@empresa.pt"_s,
               u"2-2 rui@empresa.pt | Rui Exemplo | rui@empresa.pt"_s };
    // Parts are unbroken page ranges, so Ana's pages 0 and 2 cannot be joined around Rui's page 1.
    QTest::newRow("o mesmo funcionário com outro no meio")
        << QStringList { pagina(u"Ana Exemplo"_s, { ANA }), pagina(u"Rui Exemplo"_s, { RUI }),
               pagina(u"Ana Exemplo"_s, { ANA }) }
        << QStringList { u"0-0 ana@empresa.pt | Ana Exemplo | ana@empresa.pt"_s,
               u"1-1 rui@empresa.pt | Rui Exemplo | rui@empresa.pt"_s,
               u"2-2 ana@empresa.pt | Ana Exemplo | ana@empresa.pt"_s };

    // With two names in the file, a cover that has an address becomes a nameless part instead of
    // joining Ana's. A cover without an address would join, as in the row above for "Recibos de
    // Março".
    QTest::newRow("capa com o endereço dos RH antes de um recibo sem ele")
        << QStringList { continuacao({ RH }), pagina(u"Ana Exemplo"_s, { ANA }), pagina(u"Rui Exemplo"_s, { RUI }) }
        << QStringList { u"0-0 rh@empresa.pt |  | rh@empresa.pt"_s,
               u"1-1 ana@empresa.pt | Ana Exemplo | ana@empresa.pt"_s,
               u"2-2 rui@empresa.pt | Rui Exemplo | rui@empresa.pt"_s };

    // One name read on every page: one payslip, as the file is sent today,
    // its several addresses there to be seen.
    QTest::newRow("um só nome: a segunda repete-o e só traz os RH")
        << QStringList { pagina(u"Ana Exemplo"_s, { ANA }), pagina(u"Ana Exemplo"_s, { RH }) }
        << QStringList { u"0-1 ana@empresa.pt | Ana Exemplo | ana@empresa.pt, rh@empresa.pt"_s };
    // The same cover as before, but now Ana is the only name, so it joins her part. Being first,
    // its address becomes the email.
    QTest::newRow("um só nome: capa com o endereço dos RH")
        << QStringList { continuacao({ RH }), pagina(u"Ana Exemplo"_s, { ANA }) }
        << QStringList { u"0-1 rh@empresa.pt | Ana Exemplo | rh@empresa.pt, ana@empresa.pt"_s };
    // The same two addresses that split the namesakes earlier do not split here, since no other
    // name appears in the file.
    QTest::newRow("um só nome: só homónimos")
        << QStringList { pagina(u"Ana Exemplo"_s, { ANA }), pagina(u"Ana Exemplo"_s, { EVA }) }
        << QStringList { u"0-1 ana@empresa.pt | Ana Exemplo | ana@empresa.pt, eva@empresa.pt"_s };
    // The line under the label is a department, not a person, so each page yields the same "name"
    // whatever its address.
    const auto mal_lido = [](const QString& e) {
        return u"Recibo\nEmpresa Exemplo, Lda\nNome\nDepartamento Financeiro\n"_s + e + u'\n';
    };
    QTest::newRow("um só nome: a mesma linha depois do rótulo em todos")
        << QStringList { mal_lido(ANA), mal_lido(RUI), mal_lido(EVA) }
        << QStringList {
               u"0-2 ana@empresa.pt | Departamento Financeiro | ana@empresa.pt, rui@empresa.pt, eva@empresa.pt"_s
           };
}

void TesteDivisao::dividir()
{
    QFETCH(QStringList, paginas);
    QFETCH(QStringList, partes);
    // Kept in a list because the checks below need the page ranges and the parsed data as well as
    // the text form.
    const QList<Parte> lidas = dividir_em_partes(paginas);
    QStringList descritas;
    for (const Parte& p : lidas) {
        descritas << descrever(p);
    }
    // Comparing the whole lists checks the number of parts and their order too, not just each
    // part's content.
    QCOMPARE(descritas, partes);

    // Each part is analisar_texto of its own pages; a single part is the whole
    // file exactly as it is read today.
    for (const Parte& p : lidas) {
        // mid() takes a start and a count, and the last page is included, hence the + 1: a part
        // "2-3" is mid(2, 2).
        const DadosPdf dados
            = analisar_texto(texto_de(paginas.mid(p.primeira_pagina, p.ultima_pagina - p.primeira_pagina + 1)));
        QCOMPARE(p.dados.email, dados.email);
        QCOMPARE(p.dados.nome_empresa, dados.nome_empresa);
    }
    // With one part the employee name is compared as well, and the range must end on the last
    // page. This is what fails if a cover or a trailing page is left out.
    if (lidas.size() == 1) {
        const DadosPdf inteiro = analisar_texto(texto_de(paginas));
        QCOMPARE(lidas.first().dados.email, inteiro.email);
        QCOMPARE(lidas.first().dados.nome_empresa, inteiro.nome_empresa);
        QCOMPARE(lidas.first().dados.nome_func, inteiro.nome_func);
        QCOMPARE(lidas.first().ultima_pagina, paginas.size() - 1);
    }
}

// No pages gives an empty list, not one empty part, so callers cannot count on a first element.
void TesteDivisao::sem_paginas() { QVERIFY(dividir_em_partes({}).isEmpty()); }

// The .moc include after this is needed because the Q_OBJECT class is defined in this .cpp and not
// in a header.
TALONIX_TEST_MAIN_CORE(TesteDivisao)
#include "tst_divisao.moc"
