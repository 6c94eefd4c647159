/*
 * Checks what analisar_texto finds in the plain text of a payslip: the company, the first address
 * and the employee's name. Each _data slot fills a table of texts and expected results, and Qt
 * Test runs the slot of the same name once per row, so a new case needs just a new row. The rows
 * also pin which characters break a line, belong to a word, count as digits or match without
 * regard to case. A null expected string means nothing found; empresa and nome treat it as equal
 * to an empty one, while email uses it to expect no address at all.
 */
#include "batch/extracao.h"
#include "support/apoio.h"

#include <QCoreApplication>

using namespace talonix;
using namespace Qt::StringLiterals;

// The heuristics and their pattern semantics, on plain text.
class TesteAnaliseTexto : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void empresa_data();
    void empresa();
    void email_data();
    void email();
    void nome_data();
    void nome();
    void texto_vazio();
};

// The company is the second line that is not blank, trimmed at both ends; a text with a single
// such line gives an empty one.
void TesteAnaliseTexto::empresa_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("empresa");

    QTest::newRow("segunda linha") << u"Recibo de Vencimento\nEmpresa Exemplo, Lda\nNome\nAna"_s
                                   << u"Empresa Exemplo, Lda"_s;
    QTest::newRow("uma só linha") << u"Recibo de Vencimento\n"_s << QString();
    QTest::newRow("linhas em branco ignoradas")
        << u"\n  \t\n Recibo \n\u3000\u00A0\n\u2003 Empresa Exemplo\u00A0\u202F\n"_s << u"Empresa Exemplo"_s;
    // U+200B is not white space in Unicode, so it stays at both ends of the result.
    QTest::newRow("espaço de largura zero não é branco") << u"A\n\u200BB\u200B"_s << u"\u200BB\u200B"_s;

    // Every line break splits; other control characters do not.
    const QList<std::pair<const char*, QString>> quebras { { "LF", u"\n"_s }, { "CR", u"\r"_s }, { "CR LF", u"\r\n"_s },
        { "VT", u"\u000B"_s }, { "FF", u"\u000C"_s }, { "FS", u"\u001C"_s }, { "GS", u"\u001D"_s },
        { "RS", u"\u001E"_s }, { "NEL", u"\u0085"_s }, { "LS", u"\u2028"_s }, { "PS", u"\u2029"_s } };
    // A break that was missed would leave one line and an empty company. Blank lines are ignored,
    // so the CR LF row would pass whether the pair counts as one break or two.
    for (const auto& [nome, quebra] : quebras) {
        QTest::addRow("quebra %s", nome) << u"Primeira"_s + quebra + u"Segunda"_s << u"Segunda"_s;
    }
    // U+001F comes right after FS, GS and RS, which do break, so it marks the end of that range.
    QTest::newRow("US não quebra") << u"Primeira\u001FSegunda"_s << QString();
    QTest::newRow("TAB não quebra") << u"Primeira\tSegunda"_s << QString();
}

void TesteAnaliseTexto::empresa()
{
    QFETCH(QString, texto);
    QFETCH(QString, empresa);
    QCOMPARE(analisar_texto(texto).nome_empresa, empresa);
}

// An address is made of ASCII characters and its last label needs at least two letters. The match
// may begin or end inside a longer run of text.
void TesteAnaliseTexto::email_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("email"); // null: no address

    QTest::newRow("no fim de uma frase") << u"Contacto: ana.exemplo@empresa.pt."_s << u"ana.exemplo@empresa.pt"_s;
    QTest::newRow("caracteres do local") << u"<a_b%c+d-e.f@sub-x.empresa.com>"_s << u"a_b%c+d-e.f@sub-x.empresa.com"_s;
    QTest::newRow("maiúsculas") << u"ANA@EMPRESA.PT"_s << u"ANA@EMPRESA.PT"_s;
    QTest::newRow("domínio de uma letra") << u"ana@empresa.p"_s << QString();
    QTest::newRow("sem ponto no domínio") << u"ana@localhost"_s << QString();
    // The one-letter label cannot end an address, so the match falls back to .pt instead of
    // failing.
    QTest::newRow("rótulo de uma letra depois") << u"ana@empresa.pt.x"_s << u"ana@empresa.pt"_s;
    QTest::newRow("letra não ASCII no local") << u"joão@empresa.pt"_s << u"o@empresa.pt"_s;
    // Here the foreign letter comes before the dot, so no valid domain can be formed. In the next
    // row it leaves a top-level domain of one letter, which is too short.
    QTest::newRow("letra não ASCII no domínio") << u"ana@empresá.pt"_s << QString();
    QTest::newRow("domínio de topo não ASCII") << u"ana@empresa.pé"_s << QString();
    QTest::newRow("dígitos largos não são ASCII") << u"ana@empresa.pt１"_s << u"ana@empresa.pt"_s;
    QTest::newRow("a primeira no texto ganha")
        << u"Página 1\nrh@empresa.pt\n\nPágina 2\nana@empresa.pt\n"_s << u"rh@empresa.pt"_s;
    QTest::newRow("através das páginas") << u"Página 1\n\nPágina 2 ana@b.pt\n"_s << u"ana@b.pt"_s;
    QTest::newRow("sem endereço") << u"Nome\nAna Exemplo\n"_s << QString();
}

void TesteAnaliseTexto::email()
{
    QFETCH(QString, texto);
    QFETCH(QString, email);
    const DadosPdf dados = analisar_texto(texto);
    if (email.isNull()) {
        // value_or puts the address that should not be there into the failure message.
        QVERIFY2(!dados.email, qPrintable(dados.email.value_or(QString())));
    } else {
        QVERIFY(dados.email);
        QCOMPARE(*dados.email, email);
    }
}

// The name comes from the five lines that are not blank after a label line. A line is passed over
// when it starts with an identifier word or with exactly nine digits, or when it has no letter;
// the line taken is cut before its first separate number of eight or nine digits.
void TesteAnaliseTexto::nome_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("nome");

    QTest::newRow("NIF saltado, identificador cortado")
        << u"Nome\nNIF 123456789\nAna Exemplo 987654321"_s << u"Ana Exemplo"_s;
    // The identifier must be a whole word, and here the letters go on after "Benefici". The five
    // digits are too few to be cut.
    QTest::newRow("Beneficiário não é a palavra Benefici")
        << u"Nome\nBeneficiário 12345\nAna Exemplo"_s << u"Beneficiário 12345"_s;
    QTest::newRow("Benefici como palavra") << u"Nome\nBenefici 1\nAna"_s << u"Ana"_s;
    QTest::newRow("NISS saltado") << u"Nome\nNISS 12345678901\nAna"_s << u"Ana"_s;
    QTest::newRow("Número saltado") << u"Nome\nNúmero 7\nAna"_s << u"Ana"_s;
    QTest::newRow("Nº 5 saltado") << u"Nome\nNº 5\nAna"_s << u"Ana"_s;
    // º and 5 are both word characters, so no word ends between them and the line is taken as a
    // name.
    QTest::newRow("Nº5 não saltado") << u"Nome\nNº5 Ana\nRui"_s << u"Nº5 Ana"_s;
    QTest::newRow("NIFA não saltado") << u"Nome\nNIFA Ana\nRui"_s << u"NIFA Ana"_s;
    QTest::newRow("_NIF não saltado") << u"Nome\n_NIF Ana\nRui"_s << u"_NIF Ana"_s;

    QTest::newRow("só nove dígitos") << u"Nome\n123456789\nAna"_s << u"Ana"_s;
    // Nine digits at the start discard the whole line, even with a name behind them, so Rui is
    // found on the next. The ten digits of the next row neither discard the line nor cut it.
    QTest::newRow("começa por nove dígitos") << u"Nome\n123456789 Ana\nRui"_s << u"Rui"_s;
    QTest::newRow("dez dígitos não cortados") << u"Nome\n1234567890 Ana"_s << u"1234567890 Ana"_s;
    QTest::newRow("sete dígitos não cortados") << u"Nome\nAna 1234567 Exemplo"_s << u"Ana 1234567 Exemplo"_s;
    QTest::newRow("oito dígitos entre palavras") << u"Nome\nAna 12345678 Exemplo"_s << u"Ana"_s;
    QTest::newRow("só o primeiro identificador corta") << u"Nome\nAna 12345678 Rui 123456789"_s << u"Ana"_s;
    QTest::newRow("dígitos colados a letras") << u"Nome\nAna123456789\nRui"_s << u"Ana123456789"_s;
    QTest::newRow("sublinhado junto aos dígitos") << u"Nome\nAna _123456789"_s << u"Ana _123456789"_s;

    QTest::newRow("NOME em maiúsculas") << u"NOME\nAna"_s << u"Ana"_s;
    QTest::newRow("nome: em minúsculas") << u"nome:\nAna"_s << u"Ana"_s;
    QTest::newRow("Nomeado não é rótulo") << u"Nomeado\nAna"_s << QString();
    QTest::newRow("rótulo na última linha") << u"Empresa\nNome"_s << QString();
    QTest::newRow("a linha do rótulo não é candidata") << u"Nome: Ana Exemplo"_s << QString();
    // The five lines after the first label are all passed over, so the search goes on to the next
    // label, "Nome do funcionário", and finds Ana below it.
    QTest::newRow("rótulo seguido só de linhas saltadas")
        << u"Nome\nNIF 1\nNISS 2\nNº 3\nNIF 4\nNIF 5\nNome do funcionário\nAna"_s << u"Ana"_s;
    QTest::newRow("quinta linha ainda conta") << u"Nome\nNIF\nNIF\nNIF\nNIF\nAna"_s << u"Ana"_s;
    // Five passed-over lines use up the limit, and no second label follows. With four, as in the
    // row above, Ana is the fifth line and still counts.
    QTest::newRow("sexta linha já não conta") << u"Nome\nNIF\nNIF\nNIF\nNIF\nNIF\nAna"_s << QString();
    QTest::newRow("rótulos também são candidatos") << u"Nome\nNome: Ana"_s << u"Nome: Ana"_s;
    // Ana is the tenth line after the label but the fourth that is not blank.
    QTest::newRow("linhas vazias não contam") << u"Nome\n\n \n\nNIF\n\nNIF\n\nNIF\n\nAna"_s << u"Ana"_s;

    // The letter test is a code-point range without case folding.
    QTest::newRow("× passa o teste de letra") << u"Nome\n12 × 3\nAna"_s << u"12 × 3"_s;
    // × is U+00D7 and ÷ is U+00F7, both inside the range from À to ÿ; Ÿ is U+0178 and falls
    // outside, so its line has no letter and is passed over.
    QTest::newRow("÷ passa o teste de letra") << u"Nome\n12 ÷ 3\nAna"_s << u"12 ÷ 3"_s;
    QTest::newRow("ÿ passa") << u"Nome\n1 ÿ\nAna"_s << u"1 ÿ"_s;
    QTest::newRow("Ÿ não passa") << u"Nome\n1 Ÿ\nAna"_s << u"Ana"_s;
    QTest::newRow("grego não passa") << u"Nome\nΩμέγα\nAna"_s << u"Ana"_s;
    QTest::newRow("sem letras") << u"Nome\n12-3 / 4\nAna"_s << u"Ana"_s;

    // Word characters: letters and numbers of any script, not combining marks.
    QTest::newRow("² é carácter de palavra") << u"Nome\nNIF² Ana\nRui"_s << u"NIF² Ana"_s;
    QTest::newRow("½ é carácter de palavra") << u"Nome\nNº½ Ana\nRui"_s << u"Nº½ Ana"_s;
    QTest::newRow("º antes dos dígitos impede o corte") << u"Nome\nAna º123456789"_s << u"Ana º123456789"_s;
    // The accent is not a word character, so NIF ends before it as a whole word and the line is
    // passed over.
    QTest::newRow("marca combinatória não é de palavra") << u"Nome\nNIF\u0301 Ana\nRui"_s << u"Rui"_s;
    QTest::newRow("marca combinatória após identificador")
        << u"Nome\nAna Exemplo 123456789\u0301"_s << u"Ana Exemplo"_s;
    // The text is not normalised: u with a combining accent is not the single character ú.
    QTest::newRow("Número decomposto não é Número") << u"Nome\nNu\u0301mero 7\nAna"_s << u"Nu\u0301mero 7"_s;

    // Any Unicode decimal digit.
    QTest::newRow("dígitos árabes") << u"Nome\nAna ١٢٣٤٥٦٧٨٩"_s << u"Ana"_s;
    QTest::newRow("dígitos de largura total") << u"Nome\nAna １２３４５６７８ Rui"_s << u"Ana"_s;
    // Three digits from each of three scripts make one run of nine.
    QTest::newRow("dígitos de escritas misturadas") << u"Nome\nAna １２３٤٥٦789"_s << u"Ana"_s;
    // Each of these digits takes two UTF-16 units, so the nine must be counted as code points, not
    // as the 18 units of the QString.
    QTest::newRow("dígitos fora do plano básico") << u"Nome\nAna 𝟏𝟐𝟑𝟒𝟓𝟔𝟕𝟖𝟗"_s << u"Ana"_s;
    QTest::newRow("dez dígitos árabes não cortados") << u"Nome\nAna ١٢٣٤٥٦٧٨٩٠"_s << u"Ana ١٢٣٤٥٦٧٨٩٠"_s;
    QTest::newRow("expoentes não são dígitos") << u"Nome\nAna ²²²²²²²²²"_s << u"Ana ²²²²²²²²²"_s;

    // Case-insensitive matching by Unicode simple case folding.
    QTest::newRow("NÚMERO") << u"Nome\nNÚMERO 7\nAna"_s << u"Ana"_s;
    QTest::newRow("nif") << u"Nome\nnif 7\nAna"_s << u"Ana"_s;
    QTest::newRow("s longo dobra para s") << u"Nome\nNIſſ 7\nAna"_s << u"Ana"_s;
    QTest::newRow("i sem ponto não dobra para i") << u"Nome\nnıf 7\nAna"_s << u"nıf 7"_s;
    QTest::newRow("I com ponto não dobra para i") << u"Nome\nNİF 7\nAna"_s << u"NİF 7"_s;
    // Simple folding maps one character to one, so ß never becomes the two letters that NISS would
    // need.
    QTest::newRow("ß não se expande") << u"Nome\nNIß 7\nAna"_s << u"NIß 7"_s;
    QTest::newRow("rótulo NOME de largura total não conta") << u"ＮＯＭＥ\nAna"_s << QString();
}

void TesteAnaliseTexto::nome()
{
    QFETCH(QString, texto);
    QFETCH(QString, nome);
    QCOMPARE(analisar_texto(texto).nome_func, nome);
}

void TesteAnaliseTexto::texto_vazio()
{
    const DadosPdf dados = analisar_texto(QString());
    QVERIFY(!dados.email);
    QVERIFY(dados.nome_empresa.isEmpty());
    QVERIFY(dados.nome_func.isEmpty());
}

TALONIX_TEST_MAIN_CORE(TesteAnaliseTexto)
#include "tst_analise_texto.moc"
