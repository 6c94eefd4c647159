/*
 * Checks the e-mail that compor_mensagem() builds from a configuration, a recipient, a PDF and the
 * values that fill the templates. The tests write a PDF under the current directory, compose a
 * message directly or through compor(), and pass the bytes to a Python script by way of
 * analisar(), so the comparisons use what a separate parser reads. Small byte helpers check what a
 * parser may forgive, such as bare line breaks or bytes above ASCII. A failure inside analisar()
 * does not stop its caller, so a test has to look at QTest::currentTestFailed() before it uses the
 * parsed object. Rows from a _data slot feed the slot of the same name without that suffix.
 */
#include "mail/mensagem.h"
#include "settings/chaves.h"
#include "support/apoio.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

using namespace talonix;

namespace {

// Compared as a list, so order counts as well as presence: a missing, extra, repeated or moved
// top-level field makes analisar() fail. A change to the fields that the composer writes has to be
// made here too.
const QStringList CABECALHOS
    = { "From", "To", "Subject", "Reply-To", "Date", "Message-ID", "MIME-Version", "Content-Type" };

// A valid starting point that each test copies and then changes by key. The subject uses
// lower-case placeholders and the body upper-case ones, because {MES} and {ANO} are filled in the
// body but stay as text in the subject.
Config config_base()
{
    return Config {
        { std::string(chaves::email_remetente), "rh@empresa.pt" },
        { std::string(chaves::nome_remetente), "Recursos Humanos" },
        { std::string(chaves::assunto), "Vencimento {mes}/{ano} - {nome_func}" },
        { std::string(chaves::corpo), "Caro(a) {nome_func},\nSegue o recibo de {MES} de {ANO}.\n{nome_empresa}" },
    };
}

// Every byte value, CR LF and a line with a lone dot, so that any newline
// conversion, dot-stuffing or truncation of the attachment shows.
QByteArray pdf_de_teste()
{
    // The final LF CR is the reversed pair, which a converter that looks for CR LF would treat as
    // two separate breaks.
    QByteArray bytes("%PDF-1.4\r\n.\r\n\n\r");
    // The counter is an int because 256 does not fit in a char; a char counter would wrap around
    // and the loop would not end.
    for (int i = 0; i < 256; ++i) {
        bytes.append(static_cast<char>(i));
    }
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator gerador(5);
    // With the 15 bytes of the start and the 256 of the first loop the total is 30271, one more
    // than a multiple of 3. The base64 text therefore ends in two padding characters, and a lost
    // tail would show.
    for (int i = 0; i < 30000; ++i) {
        bytes.append(static_cast<char>(gerador.bounded(256)));
    }
    return bytes;
}

// Returns the full path, built from the current directory. The name may include a subfolder, as in
// nome_do_anexo(), which creates the folder before it calls this.
QString novo_pdf(const QString& nome, const QByteArray& bytes = "%PDF-1.4\n%%EOF\n")
{
    const QString caminho = QDir::current().filePath(nome);
    teste::escrever_ficheiro(caminho, bytes);
    return caminho;
}

// Fixes the month and the year at Março and 2024. Tests that vary them, or that need the recipient
// and the month together, call compor_mensagem() themselves.
MensagemComposta compor(const Config& config, const QString& pdf, const QString& destinatario = "ana@exemplo.pt",
    const QString& nome_empresa = "Exemplo, Lda.", const QString& nome_func = "Ana Exemplo")
{
    return compor_mensagem(config, destinatario, pdf, "Março", "2024", nome_empresa, nome_func);
}

// What Python's email package (policy.default) reads from `dados`.
void analisar(const QByteArray& dados, QJsonObject& lida, bool utf8 = false)
{
    // The result goes out through `lida` and the function returns void, because the Qt Test macros
    // leave with a plain return when they fail.
    QStringList argumentos { teste::script("mail/ler_mensagem.py") };
    if (utf8) {
        argumentos << "utf8";
    }
    const teste::ResultadoProcesso r = teste::python(argumentos, dados);
    // A failed check here returns from this helper only and the calling test goes on, which is why
    // callers ask QTest::currentTestFailed() next. The script's error output becomes the failure
    // text.
    QVERIFY2(r.codigo == 0, r.erros.constData());
    // Output that is not a JSON object gives an empty object. The comparison of defects would
    // still pass then, as a missing list reads as empty, but the comparison of header names fails.
    lida = QJsonDocument::fromJson(r.saida).object();
    QCOMPARE(lida["defeitos"].toArray(), QJsonArray());
    QCOMPARE(lida["cabecalhos"].toVariant().toStringList(), CABECALHOS);
}

// Builds the shape the script uses for an address field holding one mailbox. Comparing whole
// arrays also proves that a comma or an angle bracket in the name did not split the field into two
// mailboxes.
QJsonArray caixa(const QString& nome, const QString& endereco)
{
    return QJsonArray { QJsonObject { { "nome", nome }, { "endereco", endereco } } };
}

// The text is the first part. A missing part or key gives an empty string rather than an error,
// and since even an empty body reads as CR LF, the comparisons still catch it.
QString corpo_lido(const QJsonObject& lida) { return lida["partes"][0]["conteudo"].toString(); }

// True when every line of `dados` ends in CR LF and no CR stands alone.
bool so_crlf(const QByteArray& dados)
{
    // Looks at both halves of the pair: a CR needs an LF after it and an LF needs a CR before it.
    // In "a\r\n\nb" the LF at index 3 follows another LF, so the answer is false.
    for (qsizetype i = 0; i < dados.size(); ++i) {
        const bool cr = dados[i] == '\r';
        const bool lf = dados[i] == '\n';
        // The index tests come first so that a CR in the last position or an LF in the first one
        // is rejected without reading outside the array.
        if ((cr && (i + 1 == dados.size() || dados[i + 1] != '\n')) || (lf && (i == 0 || dados[i - 1] != '\r'))) {
            return false;
        }
    }
    // Also makes empty input false, since the loop has nothing to reject there.
    return dados.endsWith("\r\n");
}

// The cast matters where char is signed: byte 0xC3 would be -61, which is below 0x80 and would
// pass as ASCII. Empty input gives true, so callers check separately that there is a message.
bool so_ascii(const QByteArray& dados)
{
    return std::all_of(dados.cbegin(), dados.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Adding 2 keeps the CR LF that ends the last field and leaves out the blank line. For "A:
// 1\r\n\r\nx" the index is 4 and the first 6 bytes come back, "A: 1\r\n".
QByteArray bloco_de_cabecalhos(const QByteArray& dados) { return dados.left(dados.indexOf("\r\n\r\n") + 2); }

} // namespace

// Qt Test runs these slots in the order of declaration and calls a _data slot to fill the table
// for its partner, not as a test of its own. A renamed test needs its _data slot renamed with it.
// Because the class has Q_OBJECT and is declared in a .cpp file, the generated .moc has to be
// included at the end.
class TestMensagem : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mensagem_completa();
    void remetente_data();
    void remetente();
    void marcadores_data();
    void marcadores();
    void modelos_vazios_ou_ausentes_data();
    void modelos_vazios_ou_ausentes();
    void quebras_do_corpo_data();
    void quebras_do_corpo();
    void sem_injecao_de_cabecalhos_data();
    void sem_injecao_de_cabecalhos();
    void nome_do_anexo_data();
    void nome_do_anexo();
    void cabecalhos_utf8_data();
    void cabecalhos_utf8();
    void assunto_com_espaco_no_fim_data();
    void assunto_com_espaco_no_fim();
    void texto_que_parece_palavra_codificada_data();
    void texto_que_parece_palavra_codificada();
    void data_e_identificador_data();
    void data_e_identificador();
    void pdf_ilegivel_data();
    void pdf_ilegivel();
};

// Follows one ordinary message through all its fields and both parts; the other tests vary one
// aspect at a time. The sender name has an accent and a comma, so it needs both encoding and
// protection from being read as an address list.
void TestMensagem::mensagem_completa()
{
    Config config = config_base();
    config[std::string(chaves::nome_remetente)] = "Gonçalves & Filhos, Lda.";
    const QByteArray pdf = pdf_de_teste();
    const MensagemComposta composta = compor(config, novo_pdf("Recibo Março.pdf", pdf));
    QVERIFY(composta.erro.isEmpty());
    QVERIFY(composta.mensagem.has_value());
    const QByteArray& dados = composta.mensagem->dados;
    QVERIFY(so_ascii(dados));
    QVERIFY(so_crlf(dados));
    // The accents here are in the sender name, the subject and the file name, not in an address,
    // so there is no second, raw UTF-8 form.
    QVERIFY(composta.mensagem->dados_utf8.isEmpty());

    QJsonObject lida;
    analisar(dados, lida);
    // Past this point `lida` is read field by field; after a failed parse that would only add
    // misleading failures.
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY(dados.startsWith("From: "));
    QCOMPARE(lida["de"].toArray(), caixa("Gonçalves & Filhos, Lda.", "rh@empresa.pt"));
    QCOMPARE(lida["para"].toArray(), caixa("", "ana@exemplo.pt"));
    QCOMPARE(lida["assunto"].toString(), "Vencimento Março/2024 - Ana Exemplo");
    // Replies go to the configured sender, with the same display name.
    QCOMPARE(lida["responder_a"].toArray(), lida["de"].toArray());
    QCOMPARE(lida["versao_mime"].toString(), "1.0");
    QCOMPARE(lida["tipo"].toString(), "multipart/mixed");

    const QJsonArray partes = lida["partes"].toArray();
    QCOMPARE(partes.size(), 2);
    QCOMPARE(partes[0]["tipo"].toString(), "text/plain");
    QCOMPARE(partes[0]["charset"].toString(), "utf-8");
    // Null means that the text part has no Content-Disposition, so a mail program shows it as the
    // body.
    QVERIFY(partes[0]["disposicao"].isNull());
    // The template has LF breaks and no final one; the message has CR LF throughout and one added
    // at the end. {MES} gives "Março" unchanged: the upper-case placeholder does not change the
    // case of the value.
    QCOMPARE(corpo_lido(lida), "Caro(a) Ana Exemplo,\r\nSegue o recibo de Março de 2024.\r\nExemplo, Lda.\r\n");
    QCOMPARE(partes[1]["tipo"].toString(), "application/pdf");
    QCOMPARE(partes[1]["disposicao"].toString(), "attachment");
    QCOMPARE(partes[1]["nome_ficheiro"].toString(), "Recibo Março.pdf");
    QCOMPARE(partes[1]["codificacao"].toString(), "base64");
    // For the PDF the script returns the content as base64 text, since JSON cannot hold raw bytes.
    // Decoding it must give back all 30271 bytes.
    QCOMPARE(QByteArray::fromBase64(partes[1]["conteudo"].toString().toLatin1()), pdf);
}

// The expected address is the same in each row, so the table holds only the expected name. An
// empty `campo_from` means that the raw field is not compared, because quoting or encoding may be
// written in more than one valid way.
void TestMensagem::remetente_data()
{
    QTest::addColumn<QString>("nome_remetente");
    QTest::addColumn<QString>("email_remetente");
    QTest::addColumn<QString>("nome_lido");
    QTest::addColumn<QByteArray>("campo_from"); // the raw field, when it matters

    QTest::newRow("sem nome: so o endereco") << ""
                                             << "rh@empresa.pt"
                                             << "" << QByteArray("From: rh@empresa.pt\r\n");
    // The name is trimmed before the test for emptiness, so there are no empty quotes or angle
    // brackets around the address.
    QTest::newRow("nome so com espacos conta como vazio") << " \t "
                                                          << "rh@empresa.pt"
                                                          << "" << QByteArray("From: rh@empresa.pt\r\n");
    QTest::newRow("nome e endereco aparados")
        << "  Recursos Humanos \t"
        << " rh@empresa.pt  "
        << "Recursos Humanos" << QByteArray("From: Recursos Humanos <rh@empresa.pt>\r\n");
    QTest::newRow("virgula e ponto pedem aspas")
        << "Exemplo, Lda."
        << "rh@empresa.pt"
        << "Exemplo, Lda." << QByteArray("From: \"Exemplo, Lda.\" <rh@empresa.pt>\r\n");
    QTest::newRow("aspas, angulos e arroba no nome") << "RH \"Central\" <falso@x.pt>; (sede)"
                                                     << "rh@empresa.pt"
                                                     << "RH \"Central\" <falso@x.pt>; (sede)" << QByteArray();
    QTest::newRow("acentos") << "Departamento de Salários"
                             << "rh@empresa.pt"
                             << "Departamento de Salários" << QByteArray();
}

void TestMensagem::remetente()
{
    QFETCH(QString, nome_remetente);
    QFETCH(QString, email_remetente);
    QFETCH(QString, nome_lido);
    QFETCH(QByteArray, campo_from);

    Config config = config_base();
    config[std::string(chaves::nome_remetente)] = nome_remetente.toStdString();
    config[std::string(chaves::email_remetente)] = email_remetente.toStdString();
    const MensagemComposta composta = compor(config, novo_pdf("r.pdf"));
    QVERIFY(composta.mensagem.has_value());
    QJsonObject lida;
    analisar(composta.mensagem->dados, lida);
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(lida["de"].toArray(), caixa(nome_lido, "rh@empresa.pt"));
    QCOMPARE(lida["responder_a"].toArray(), lida["de"].toArray());
    if (!campo_from.isEmpty()) {
        // startsWith() also proves that From is the first field, and the CR LF in the expected
        // value proves that nothing follows the address.
        QVERIFY(composta.mensagem->dados.startsWith(campo_from));
        // mid(6) drops "From: ", so the Reply-To value has to match byte for byte up to its line
        // ending. The CR LF in front ties the match to the start of a line.
        QVERIFY(composta.mensagem->dados.contains("\r\nReply-To: " + campo_from.mid(6)));
    }
}

// The rows fix the rules for filling templates: which placeholders each template knows, in what
// order they are replaced, and what happens when a value itself contains a placeholder.
void TestMensagem::marcadores_data()
{
    QTest::addColumn<QString>("assunto");
    QTest::addColumn<QString>("corpo");
    QTest::addColumn<QString>("mes");
    QTest::addColumn<QString>("ano");
    QTest::addColumn<QString>("empresa");
    QTest::addColumn<QString>("funcionario");
    QTest::addColumn<QString>("assunto_lido");
    QTest::addColumn<QString>("corpo_lido");

    QTest::newRow("exemplo habitual") << "Vencimento {mes} - {nome_func}"
                                      << "Olá {nome_func}"
                                      << "Março"
                                      << "2024"
                                      << "E"
                                      << "Ana Exemplo"
                                      << "Vencimento Março - Ana Exemplo"
                                      << "Olá Ana Exemplo\r\n";
    // The body knows both spellings; the subject knows the lower-case one and leaves {MES} and
    // {ANO} as they are.
    QTest::newRow("maiusculas so no corpo") << "{MES}/{ANO} {mes}/{ano}"
                                            << "{MES}/{ANO} {mes}/{ano}"
                                            << "Março"
                                            << "2024"
                                            << "E"
                                            << "F"
                                            << "{MES}/{ANO} Março/2024"
                                            << "Março/2024 Março/2024\r\n";
    QTest::newRow("todas as ocorrencias") << "{nome_func}{nome_func} {mes}"
                                          << "{ano}{ano}{ANO}"
                                          << "5"
                                          << "2024"
                                          << "E"
                                          << "Rui"
                                          << "RuiRui 5"
                                          << "202420242024\r\n";
    // A placeholder must match exactly. Another case, as in {Mes}, or a space inside the braces,
    // as in {mes }, leaves the text untouched.
    QTest::newRow("outras chavetas ficam") << "{Mes} {mes } {nome} {}"
                                           << "{Ano} {nome_FUNC}"
                                           << "5"
                                           << "2024"
                                           << "E"
                                           << "F"
                                           << "{Mes} {mes } {nome} {}"
                                           << "{Ano} {nome_FUNC}\r\n";
    // An empty value removes its placeholder and nothing else. The spaces on both sides of the two
    // names remain, which gives "Recibo  5" with two spaces.
    QTest::newRow("empresa e funcionario vazios") << "Recibo {nome_empresa}{nome_func} {mes}"
                                                  << "[{nome_empresa}] [{nome_func}]"
                                                  << "5"
                                                  << "2024"
                                                  << ""
                                                  << ""
                                                  << "Recibo  5"
                                                  << "[] []\r\n";
    // Replacement runs in turn, month, year, company, employee, and later steps also see the
    // values already put in. The body goes from "{mes} {nome_empresa}" to "{ANO} {nome_empresa}",
    // "2024 {nome_empresa}", "2024 X {nome_func}" and at last "2024 X Ana".
    QTest::newRow("valor com marcador posterior") << "{nome_empresa}"
                                                  << "{mes} {nome_empresa}"
                                                  << "{ANO}"
                                                  << "2024"
                                                  << "X {nome_func}"
                                                  << "Ana"
                                                  << "X Ana"
                                                  << "2024 X Ana\r\n";
    // The employee name is replaced last, so placeholders inside it are not filled. Moving that
    // step earlier would change this result.
    QTest::newRow("valor com marcador anterior") << "{nome_func}"
                                                 << "{nome_func}"
                                                 << "5"
                                                 << "2024"
                                                 << "E"
                                                 << "{mes} {nome_empresa}"
                                                 << "{mes} {nome_empresa}"
                                                 << "{mes} {nome_empresa}\r\n";
    // Long enough to be folded over several header lines and encoded for its accents. The reader
    // must get the same single line back, with no space lost or added where it was split.
    const QString longo = "Recibo de vencimento de {mes} de {ano} da {nome_empresa} para {nome_func}, "
                          "com os descontos e o subsídio de alimentação";
    QTest::newRow("assunto longo dobrado") << longo << ""
                                           << "Março"
                                           << "2024"
                                           << "Gonçalves & Simões, Lda."
                                           << "Maria da Conceição"
                                           << "Recibo de vencimento de Março de 2024 da Gonçalves & Simões, Lda. "
                                              "para Maria da Conceição, com os descontos e o subsídio de alimentação"
                                           << "\r\n";
    // The month puts "{ano}{ANO}" into the subject; the year step then fills {ano} with 24 and
    // leaves {ANO}, which the subject does not know. The body has just {ANO}, which becomes 24.
    QTest::newRow("mes com marcador do ano no assunto") << "{mes}"
                                                        << "{ANO}"
                                                        << "{ano}{ANO}"
                                                        << "24"
                                                        << "E"
                                                        << "F"
                                                        << "24{ANO}"
                                                        << "24\r\n";
}

void TestMensagem::marcadores()
{
    QFETCH(QString, assunto);
    QFETCH(QString, corpo);
    QFETCH(QString, mes);
    QFETCH(QString, ano);
    QFETCH(QString, empresa);
    QFETCH(QString, funcionario);
    QFETCH(QString, assunto_lido);
    QFETCH(QString, corpo_lido);

    Config config = config_base();
    config[std::string(chaves::assunto)] = assunto.toStdString();
    config[std::string(chaves::corpo)] = corpo.toStdString();
    // Called directly because the month and the year come from the row.
    const MensagemComposta composta
        = compor_mensagem(config, "ana@exemplo.pt", novo_pdf("m.pdf"), mes, ano, empresa, funcionario);
    QVERIFY(composta.mensagem.has_value());
    QJsonObject lida;
    analisar(composta.mensagem->dados, lida);
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(lida["assunto"].toString(), assunto_lido);
    // The local variable made by QFETCH hides the helper of the same name; the leading :: reaches
    // the function.
    QCOMPARE(::corpo_lido(lida), corpo_lido);
}

// A key that is missing and a key with an empty value must give the same message, so one test body
// serves both rows.
void TestMensagem::modelos_vazios_ou_ausentes_data()
{
    QTest::addColumn<bool>("ausentes");
    QTest::newRow("vazios") << false;
    QTest::newRow("ausentes") << true;
}

void TestMensagem::modelos_vazios_ou_ausentes()
{
    QFETCH(bool, ausentes);
    Config config = config_base();
    if (ausentes) {
        // Removes the keys themselves, so the composer has to cope with a failed lookup and not
        // just with an empty string.
        config.erase(std::string(chaves::assunto));
        config.erase(std::string(chaves::corpo));
    } else {
        config[std::string(chaves::assunto)] = "";
        config[std::string(chaves::corpo)] = "";
    }
    const QByteArray pdf("%PDF-1.4\n%%EOF\n");
    const MensagemComposta composta = compor(config, novo_pdf("v.pdf", pdf));
    QVERIFY(composta.mensagem.has_value());
    QJsonObject lida;
    analisar(composta.mensagem->dados, lida);
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(lida["assunto"].toString(), "");
    // An empty body still counts as one line and reads back as a single CR LF.
    QCOMPARE(corpo_lido(lida), "\r\n");
    // Both parts remain when the text is empty, and the PDF is still the second one.
    QCOMPARE(lida["partes"].toArray().size(), 2);
    QCOMPARE(QByteArray::fromBase64(lida["partes"][1]["conteudo"].toString().toLatin1()), pdf);
}

// CR LF, LF and a lone CR each count as one break and become CR LF. A final break is added only
// when the text does not already end in one.
void TestMensagem::quebras_do_corpo_data()
{
    QTest::addColumn<QString>("corpo");
    QTest::addColumn<QString>("corpo_lido");

    QTest::newRow("LF") << "a\nb"
                        << "a\r\nb\r\n";
    // Replacing LF without first recognising CR LF would give CR CR LF here.
    QTest::newRow("CR LF mantido, sem segunda quebra no fim") << "a\r\nb\r\n"
                                                              << "a\r\nb\r\n";
    QTest::newRow("CR sozinho") << "a\rb\r"
                                << "a\r\nb\r\n";
    // Blank lines are kept: four breaks go in and four come out, with no fifth at the end.
    QTest::newRow("linhas vazias") << "\n\na\n\n"
                                   << "\r\n\r\na\r\n\r\n";
    // Doubling a leading dot is part of sending over SMTP, not of composing. If it were done here
    // too, the recipient would see the extra dot.
    QTest::newRow("ponto sozinho nao e duplicado") << "a\n.\n..b"
                                                   << "a\r\n.\r\n..b\r\n";
    QTest::newRow("acentos e quebras") << "Olá\nçã\r\nfim"
                                       << "Olá\r\nçã\r\nfim\r\n";
    // RFC 5322 limits a line to 998 characters, so the text must be encoded in shorter lines that
    // the reader joins again into one.
    QTest::newRow("linha mais longa que 998") << QString(2000, 'x') << QString(2000, 'x') + "\r\n";
    // Spaces and tabs at the end of a line may be lost in transport unless encoded, so they are
    // expected back exactly.
    QTest::newRow("espacos no fim de linha") << "a  \nb\t"
                                             << "a  \r\nb\t\r\n";
}

void TestMensagem::quebras_do_corpo()
{
    QFETCH(QString, corpo);
    QFETCH(QString, corpo_lido);

    Config config = config_base();
    config[std::string(chaves::corpo)] = corpo.toStdString();
    const MensagemComposta composta = compor(config, novo_pdf("q.pdf"));
    QVERIFY(composta.mensagem.has_value());
    QVERIFY(so_crlf(composta.mensagem->dados));
    // Accents in the body must be carried by a transfer encoding, not as raw 8-bit bytes.
    QVERIFY(so_ascii(composta.mensagem->dados));
    QJsonObject lida;
    analisar(composta.mensagem->dados, lida);
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(::corpo_lido(lida), corpo_lido);
}

// A run of breaks becomes a single space, so "X\n\r\nReply-To" gives "X Reply-To" and the text
// stays visible inside its own field. Rows with "cabecalhos" in `onde` have no decoded value to
// compare and rest on the checks common to all rows.
void TestMensagem::sem_injecao_de_cabecalhos_data()
{
    QTest::addColumn<QString>("campo"); // the config key or argument that carries the attack
    QTest::addColumn<QString>("valor");
    QTest::addColumn<QString>("onde"); // which decoded value must show it on one line
    QTest::addColumn<QString>("esperado");

    QTest::newRow("modelo do assunto") << "assunto"
                                       << "Recibo\r\nBcc: intruso@x.pt"
                                       << "assunto"
                                       << "Recibo Bcc: intruso@x.pt";
    // A blank line ends the header block, so if it got through, the rest of the subject and the
    // later fields would become body text.
    QTest::newRow("modelo do assunto, linha vazia") << "assunto"
                                                    << "Recibo\n\nTexto falso"
                                                    << "assunto"
                                                    << "Recibo Texto falso";
    QTest::newRow("modelo do assunto, CR sozinho") << "assunto"
                                                   << "Recibo\rBcc: intruso@x.pt"
                                                   << "assunto"
                                                   << "Recibo Bcc: intruso@x.pt";
    QTest::newRow("nome do funcionario lido do PDF") << "nome_func"
                                                     << "Ana\r\nBcc: intruso@x.pt"
                                                     << "assunto"
                                                     << "Recibo Ana Bcc: intruso@x.pt";
    QTest::newRow("nome da empresa lido do PDF") << "nome_empresa"
                                                 << "X\n\r\nReply-To: intruso@x.pt"
                                                 << "assunto"
                                                 << "Recibo X Reply-To: intruso@x.pt";
    QTest::newRow("nome do remetente") << "nome_remetente"
                                       << "RH\r\nBcc: intruso@x.pt"
                                       << "de"
                                       << "RH Bcc: intruso@x.pt";
    // No exact address is expected from such input; what counts is that the list of fields stays
    // the same and that no Bcc line appears.
    QTest::newRow("endereco do remetente") << "email_remetente"
                                           << "rh@empresa.pt\r\nBcc: intruso@x.pt"
                                           << "cabecalhos"
                                           << "";
    QTest::newRow("destinatario") << "destinatario"
                                  << "ana@exemplo.pt\nBcc: intruso@x.pt"
                                  << "cabecalhos"
                                  << "";
    // A NUL would end the C string that the MIME builder takes, cutting the
    // Subject short.
    QTest::newRow("NUL no nome do funcionario") << "nome_func" << QStringLiteral("Ana\0Silva") << "assunto"
                                                << "Recibo Ana Silva";
    // QStringLiteral takes the length of the whole literal and so keeps the NULs; a QString made
    // from a plain C string would stop at the first. The two NULs become one space, like a run of
    // breaks.
    QTest::newRow("NUL no nome da empresa") << "nome_empresa" << QStringLiteral("X\0\0Lda") << "assunto"
                                            << "Recibo X Lda";
    // Windows allows no line break, colon or quote in a file name.
#ifndef Q_OS_WIN
    QTest::newRow("nome do ficheiro") << "pdf"
                                      << "a\r\nContent-Disposition: inline\n.pdf"
                                      << "ficheiro"
                                      << "a Content-Disposition: inline .pdf";
#endif
}

void TestMensagem::sem_injecao_de_cabecalhos()
{
    QFETCH(QString, campo);
    QFETCH(QString, valor);
    QFETCH(QString, onde);
    QFETCH(QString, esperado);

    Config config = config_base();
    // Both names are in the template so that either one reaches the subject. The one not under
    // test stays empty and adds nothing to the expected text.
    config[std::string(chaves::assunto)] = "Recibo {nome_empresa}{nome_func}";
    QString destinatario = "ana@exemplo.pt";
    QString empresa;
    QString funcionario;
    QString pdf = novo_pdf("i.pdf");
    if (campo == "destinatario") {
        destinatario = valor;
    } else if (campo == "nome_empresa") {
        empresa = valor;
    } else if (campo == "nome_func") {
        funcionario = valor;
    } else if (campo == "pdf") {
        pdf = novo_pdf(valor);
    } else {
        // In the remaining rows `campo` is itself the configuration key, so its text has to match
        // the key that the composer reads.
        config[campo.toStdString()] = valor.toStdString();
    }
    const MensagemComposta composta = compor(config, pdf, destinatario, empresa, funcionario);
    QVERIFY(composta.mensagem.has_value());
    QVERIFY(so_crlf(composta.mensagem->dados));
    // analisar() fails on any header field beyond the six of ours.
    QJsonObject lida;
    analisar(composta.mensagem->dados, lida);
    if (QTest::currentTestFailed()) {
        return;
    }
    const QJsonArray partes = lida["partes"].toArray();
    QCOMPARE(partes.size(), 2);
    // The parts have header fields of their own, and a break in the file name would add one there.
    // These lists are also compared in order.
    QCOMPARE(partes[0]["cabecalhos"].toVariant().toStringList(),
        QStringList({ "Content-Type", "Content-Transfer-Encoding" }));
    QCOMPARE(partes[1]["cabecalhos"].toVariant().toStringList(),
        QStringList({ "Content-Type", "Content-Disposition", "Content-Transfer-Encoding" }));
    // The LF in front limits the search to the start of a line, because "Bcc:" inside the Subject
    // is harmless text that several rows expect.
    QVERIFY(!bloco_de_cabecalhos(composta.mensagem->dados).contains("\nBcc:"));
    if (onde == "assunto") {
        QCOMPARE(lida["assunto"].toString(), esperado);
    } else if (onde == "de") {
        // The sender name is used twice, in From and in Reply-To, and both must have been cleaned.
        QCOMPARE(lida["de"][0]["nome"].toString(), esperado);
        QCOMPARE(lida["responder_a"][0]["nome"].toString(), esperado);
    } else if (onde == "ficheiro") {
        QCOMPARE(partes[1]["nome_ficheiro"].toString(), esperado);
    }
}

// Only the last component of the path may reach the recipient; the folders stay out of the
// message.
void TestMensagem::nome_do_anexo_data()
{
    QTest::addColumn<QString>("relativo");
    QTest::addColumn<QString>("nome");

    QTest::newRow("simples") << "recibo.pdf"
                             << "recibo.pdf";
    QTest::newRow("numa subpasta") << "Recibos 2024/Março/recibo_05.pdf"
                                   << "recibo_05.pdf";
    QTest::newRow("acentos") << "Recibo de Março - João Gonçalves.pdf"
                             << "Recibo de Março - João Gonçalves.pdf";
    // At 86 characters, and more once the accents are encoded, the parameter does not fit on one
    // usual header line and must still read back whole.
    const QString longo = "Recibo de vencimento de Março de 2024 - Maria da Conceição Gonçalves Simões - Sede.pdf";
    QTest::newRow("acentos e longo") << longo << longo;
    // Windows allows no quote in a file name.
#ifndef Q_OS_WIN
    QTest::newRow("carateres especiais em parametros") << "a (1); b=c \"d\".pdf"
                                                       << "a (1); b=c \"d\".pdf";
#endif
    // Cyrillic and Chinese characters lie outside Latin-1, so a conversion through an 8-bit
    // character set would lose them.
    QTest::newRow("nao latino") << "Расчётный лист 年.pdf"
                                << "Расчётный лист 年.pdf";
}

void TestMensagem::nome_do_anexo()
{
    QFETCH(QString, relativo);
    QFETCH(QString, nome);

    // For a bare file name path() gives ".", which already exists. For the row with subfolders it
    // creates both levels, which must be there before the PDF is written.
    QVERIFY(QDir::current().mkpath(QFileInfo(relativo).path()));
    const MensagemComposta composta = compor(config_base(), novo_pdf(relativo));
    QVERIFY(composta.mensagem.has_value());
    QVERIFY(so_ascii(composta.mensagem->dados));
    QJsonObject lida;
    analisar(composta.mensagem->dados, lida);
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(lida["partes"][1]["nome_ficheiro"].toString(), nome);
    QCOMPARE(lida["partes"][1]["disposicao"].toString(), "attachment");
}

// The second, raw UTF-8 form exists exactly when an address has a character outside ASCII, in the
// local part or in the domain. Accents elsewhere can be encoded and do not call for it.
void TestMensagem::cabecalhos_utf8_data()
{
    QTest::addColumn<QString>("email_remetente");
    QTest::addColumn<QString>("destinatario");
    QTest::addColumn<bool>("com_utf8");

    QTest::newRow("tudo ASCII") << "rh@empresa.pt"
                                << "ana@exemplo.pt" << false;
    QTest::newRow("destinatario com acento") << "rh@empresa.pt"
                                             << "joão@exemplo.pt" << true;
    QTest::newRow("dominio do destinatario com acento") << "rh@empresa.pt"
                                                        << "ana@exémplo.pt" << true;
    QTest::newRow("remetente com acento") << "salários@empresa.pt"
                                          << "ana@exemplo.pt" << true;
    // The no-break space U+00A0 is not ASCII, but trimming removes it. The decision must therefore
    // be taken on the trimmed address.
    QTest::newRow("remetente aparado continua ASCII") << "  rh@empresa.pt\u00A0"
                                                      << "ana@exemplo.pt" << false;
}

void TestMensagem::cabecalhos_utf8()
{
    QFETCH(QString, email_remetente);
    QFETCH(QString, destinatario);
    QFETCH(bool, com_utf8);

    Config config = config_base();
    config[std::string(chaves::email_remetente)] = email_remetente.toStdString();
    // Has an accent, quotes and a comma in all rows, which shows that the name alone does not lead
    // to the UTF-8 form.
    config[std::string(chaves::nome_remetente)] = "Salários \"Sede\", Lda.";
    const MensagemComposta composta = compor(config, novo_pdf("Recibo Março.pdf"), destinatario);
    QVERIFY(composta.mensagem.has_value());
    const Mensagem& m = *composta.mensagem;
    QCOMPARE(!m.dados_utf8.isEmpty(), com_utf8);
    if (!com_utf8) {
        QVERIFY(so_ascii(m.dados));
        return;
    }
    QVERIFY(so_crlf(m.dados_utf8));
    const QByteArray cabecalhos = bloco_de_cabecalhos(m.dados_utf8);
    // "=?" begins an encoded word; in this form the accents are written directly instead.
    QVERIFY(!cabecalhos.contains("=?"));
    // The breaks on both sides prove that the subject is one complete line, neither folded nor
    // cut.
    QVERIFY(cabecalhos.contains("\r\nSubject: Vencimento Março/2024 - Ana Exemplo\r\n"));
    // Only the header fields differ: same boundary, same parts.
    QCOMPARE(m.dados_utf8.mid(cabecalhos.size()), m.dados.mid(bloco_de_cabecalhos(m.dados).size()));

    QJsonObject lida;
    analisar(m.dados_utf8, lida, true);
    if (QTest::currentTestFailed()) {
        return;
    }
    // The row holds the address as configured, while the message holds it trimmed.
    QCOMPARE(lida["de"].toArray(), caixa("Salários \"Sede\", Lda.", email_remetente.trimmed()));
    QCOMPARE(lida["responder_a"].toArray(), lida["de"].toArray());
    QCOMPARE(lida["para"].toArray(), caixa("", destinatario));
    QCOMPARE(lida["assunto"].toString(), "Vencimento Março/2024 - Ana Exemplo");
    QCOMPARE(lida["partes"][1]["nome_ficheiro"].toString(), "Recibo Março.pdf");
}

// The spaces at the end belong to the subject and must survive encoding, folding and parsing,
// although header code often strips them.
void TestMensagem::assunto_com_espaco_no_fim_data()
{
    QTest::addColumn<QString>("assunto");
    QTest::addColumn<QString>("mes");
    QTest::addColumn<QString>("assunto_lido");

    // An employee not found in the PDF leaves the space before {nome_func}.
    QTest::newRow("ASCII") << "Recibo {mes} {nome_func}"
                           << "5"
                           << "Recibo 5 ";
    QTest::newRow("com acentos") << "Recibo {mes} {nome_func}"
                                 << "Março"
                                 << "Recibo Março ";
    QTest::newRow("dois espacos") << "Recibo {mes}  "
                                  << "Março"
                                  << "Recibo Março  ";
    QTest::newRow("tabulacao") << "Recibo {mes}\t"
                               << "5"
                               << "Recibo 5\t";
    // The employee is empty in this test, so the whole subject is two spaces, and they must not be
    // taken for an empty subject.
    QTest::newRow("so espacos") << "{nome_func}  "
                                << "5"
                                << "  ";
}

// Both the encoded and the SMTPUTF8 form of the message carry the filled
// subject as it is.
void TestMensagem::assunto_com_espaco_no_fim()
{
    QFETCH(QString, assunto);
    QFETCH(QString, mes);
    QFETCH(QString, assunto_lido);

    Config config = config_base();
    config[std::string(chaves::assunto)] = assunto.toStdString();
    // The accent in the recipient makes the composer produce both forms, so one message serves for
    // both passes of the loop.
    const MensagemComposta composta
        = compor_mensagem(config, "joão@exemplo.pt", novo_pdf("e.pdf"), mes, "2024", "E", "");
    QVERIFY(composta.mensagem.has_value());
    QVERIFY(!composta.mensagem->dados_utf8.isEmpty());
    for (const bool utf8 : { false, true }) {
        QJsonObject lida;
        analisar(utf8 ? composta.mensagem->dados_utf8 : composta.mensagem->dados, lida, utf8);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(lida["assunto"].toString(), assunto_lido);
    }
}

// A reader decodes anything of the form =?charset?encoding?text?=, so plain text that looks like
// it has to be encoded in turn to read back as typed.
void TestMensagem::texto_que_parece_palavra_codificada_data()
{
    QTest::addColumn<QString>("texto");
    // Python's email joins adjacent encoded words of a display name with a
    // space, where RFC 2047 6.2 drops it, and reads a tab in one as a space;
    // such names are read back by the fuzz target with GMime's parser instead.
    QTest::addColumn<bool>("ver_nome");

    const QString alfabeto = QStringLiteral("Abcdefghijklmnopqrstuvwxyz");
    // Begins like an encoded word but does not finish as one. The 78 letters that follow are
    // longer than the 75 characters RFC 2047 allows for an encoded word, so the text has to be
    // split.
    QTest::newRow("início de palavra codificada, palavra longa, acentos")
        << "=?utf-9?q? " + alfabeto.repeated(3) + QStringLiteral(" ção") << true;
    // Must read back as these 15 characters; the wrong result would be "Ana".
    QTest::newRow("palavra codificada inteira") << "=?utf-8?q?Ana?=" << true;
    QTest::newRow("palavra codificada em base64") << "=?UTF-8?B?QW5h?= Silva" << true;
    QTest::newRow("colada ao texto") << "x=?utf-8?q?a?=y" << true;
    QTest::newRow("só o início") << "=?" << true;
    QTest::newRow("fim e início") << "?= =?" << true;
    QTest::newRow("acentos em muitas palavras") << QStringLiteral("Conceição ").repeated(12).trimmed() << false;
    // 80 letters of two bytes each make 160 bytes in UTF-8, which need several encoded words. A
    // split must fall between characters, not inside one.
    QTest::newRow("uma palavra longa com acentos") << QString(80, u'ç') << false;
    QTest::newRow("aspas, barras e especiais") << "\"a\" \\ (b) <c@d> ;:, [e]" << true;
    QTest::newRow("texto ASCII longo") << QStringLiteral("palavra ").repeated(25).trimmed() << true;
    QTest::newRow("palavra ASCII muito longa") << QString(200, u'x') << true;
    QTest::newRow("espaços repetidos") << "a  b   c" << true;
    QTest::newRow("espaços no início e no fim") << "  Ana  " << true;
    // The literal is split because a hex escape takes in all the hex digits after it: "\x01b"
    // would be the single character 0x1B, not 0x01 followed by b.
    QTest::newRow("controlos") << "a\x01"
                                  "b\x7f"
                                  "c"
                               << true;
    QTest::newRow("tabulação") << "a\tb" << false;
}

// Whatever a name read from a PDF or a template holds, the Subject, the
// sender's display name and the attachment's file name read back exactly as
// they went in, and no text becomes a header field or ends the headers.
void TestMensagem::texto_que_parece_palavra_codificada()
{
    QFETCH(QString, texto);
    QFETCH(bool, ver_nome);

    Config config = config_base();
    config[std::string(chaves::assunto)] = "Recibo {nome_func}";
    config[std::string(chaves::nome_remetente)] = texto.toStdString();
#ifdef Q_OS_WIN
    // Windows allows no control character, quote, colon or '?' in a file name.
    const bool nome_de_ficheiro = !texto.contains(QRegularExpression(QStringLiteral("[\\x{1}-\\x{1f}\\\\/:*?\"<>|]")));
#else
    // No row contains a slash or a NUL, so elsewhere each text can be part of a file name.
    const bool nome_de_ficheiro = true;
#endif
    // When the text cannot name a file, the row still tests the subject and the sender, with a
    // plain attachment name.
    const QString ficheiro = nome_de_ficheiro ? texto + ".pdf" : QStringLiteral("recibo.pdf");
    const QByteArray pdf = pdf_de_teste();
    const QString caminho = novo_pdf(ficheiro, pdf);
    // An address that needs SMTPUTF8 gives the raw UTF-8 form as well.
    for (const QString& para : { QStringLiteral("ana@exemplo.pt"), QStringLiteral("joão@exemplo.pt") }) {
        // The same text goes in three ways: as the employee it reaches the subject, through the
        // configuration it is the sender name, and through the path it names the attachment.
        const MensagemComposta composta = compor_mensagem(config, para, caminho, "5", "2024", "E", texto);
        QVERIFY(composta.mensagem.has_value());
        // The ASCII recipient gives the encoded form and the accented one the raw form, so the two
        // passes cover both.
        const bool utf8 = !composta.mensagem->dados_utf8.isEmpty();
        const QByteArray& dados = utf8 ? composta.mensagem->dados_utf8 : composta.mensagem->dados;
        QVERIFY(so_crlf(dados));
        QJsonObject lida;
        analisar(dados, lida, utf8);
        if (QTest::currentTestFailed()) {
            return;
        }
        // Compared without trimming, so the row with spaces around "Ana" must keep them in the
        // subject.
        QCOMPARE(lida["assunto"].toString(), "Recibo " + texto);
        if (ver_nome) {
            // Trimmed here because the composer trims the sender name, unlike the subject.
            QCOMPARE(lida["de"].toArray(), caixa(texto.trimmed(), "rh@empresa.pt"));
            QCOMPARE(lida["responder_a"].toArray(), lida["de"].toArray());
        }
        const QJsonArray partes = lida["partes"].toArray();
        QCOMPARE(partes.size(), 2);
        QCOMPARE(partes[1]["tipo"].toString(), "application/pdf");
        QCOMPARE(partes[1]["nome_ficheiro"].toString(), ficheiro);
        QCOMPARE(QByteArray::fromBase64(partes[1]["conteudo"].toString().toLatin1()), pdf);
    }
}

// The Message-ID takes its right-hand side from the sender address: what follows the last @, in
// lower case and in ASCII form.
void TestMensagem::data_e_identificador_data()
{
    QTest::addColumn<QString>("email_remetente");
    QTest::addColumn<QString>("dominio");

    QTest::newRow("domínio do remetente") << "rh@empresa.pt"
                                          << "empresa.pt";
    QTest::newRow("maiúsculas") << "RH@Empresa.PT"
                                << "empresa.pt";
    QTest::newRow("domínio com acentos, na forma ASCII") << "rh@salários.pt"
                                                         << "xn--salrios-jwa.pt";
    // A quoted local part may contain an @, so splitting at the first one would give the wrong
    // domain.
    QTest::newRow("arroba no nome local") << "\"a@b\"@empresa.pt"
                                          << "empresa.pt";
    // The server refuses such a sender; the field stays well formed.
    QTest::newRow("sem domínio") << "rh"
                                 << "localhost";
}

// RFC 5322 3.6 asks for an origination date, and filters score mail without
// Date or Message-ID as spam.
void TestMensagem::data_e_identificador()
{
    QFETCH(QString, email_remetente);
    QFETCH(QString, dominio);

    Config config = config_base();
    config[std::string(chaves::email_remetente)] = email_remetente.toStdString();
    const QString pdf = novo_pdf("d.pdf");
    // The three messages have identical input, so the identifier has to differ by itself; a
    // repeated one would leave the set with fewer than 3 entries.
    QSet<QString> identificadores;
    for (int i = 0; i < 3; ++i) {
        // The Date field holds whole seconds. A message composed at 10:00:00.900 is dated
        // 10:00:00, earlier than the clock reading taken just before it, so the lower limit is
        // moved back by one second.
        const QDateTime antes = QDateTime::currentDateTimeUtc().addSecs(-1);
        const MensagemComposta composta = compor(config, pdf);
        QVERIFY(composta.mensagem.has_value());
        QJsonObject lida;
        analisar(composta.mensagem->dados, lida);
        if (QTest::currentTestFailed()) {
            return;
        }
        const QDateTime data = QDateTime::fromString(lida["data"].toString(), Qt::ISODate);
        QVERIFY2(data.isValid(), qPrintable(lida["data"].toString()));
        QVERIFY(data >= antes && data <= QDateTime::currentDateTimeUtc().addSecs(1));
        // The comparison above ignores time zones, since it compares instants. This one requires
        // the Date to carry the local offset from UTC.
        QCOMPARE(data.offsetFromUtc(), QDateTime::currentDateTime().offsetFromUtc());

        const QString id = lida["id"].toString();
        // Exactly 32 lower-case hex digits, an @ and a domain limited to lower-case ASCII letters,
        // digits, dots and hyphens, inside angle brackets. A domain with raw accents would not
        // match.
        static const QRegularExpression forma(QStringLiteral("^<([0-9a-f]{32})@([a-z0-9.-]+)>$"));
        const QRegularExpressionMatch partes = forma.match(id);
        QVERIFY2(partes.hasMatch(), qPrintable(id));
        QCOMPARE(partes.captured(2), dominio);
        // The identifier handed back to the caller is the same text as in the header, angle
        // brackets included.
        QCOMPARE(composta.mensagem->id_mensagem, id);
        identificadores.insert(id);
    }
    QCOMPARE(identificadores.size(), 3);
}

// An unreadable PDF must give an explained error and no message, so that nothing is sent without
// its attachment.
void TestMensagem::pdf_ilegivel_data()
{
    QTest::addColumn<QString>("caminho");
    QTest::addColumn<QString>("razao");
    QTest::newRow("ficheiro inexistente") << "nao_existe.pdf"
                                          << "o ficheiro ou a pasta não existe";
    QTest::newRow("pasta") << "pasta.pdf"
                           << "o ficheiro é uma pasta";
}

void TestMensagem::pdf_ilegivel()
{
    QFETCH(QString, caminho);
    QFETCH(QString, razao);
    // Creates a folder with a PDF's name for the second row; a check on the extension alone would
    // accept it. The file of the first row is not created by any test here.
    QVERIFY(QDir::current().mkpath("pasta.pdf"));

    // The path is relative and goes in as it is, without novo_pdf(), which would create the file.
    const MensagemComposta composta = compor(config_base(), caminho);
    QVERIFY(!composta.mensagem.has_value());
    // The whole text is compared: a fixed introduction followed by the particular reason, so a
    // change of wording in the composer has to be made here as well.
    QCOMPARE(composta.erro, "não foi possível ler o PDF: " + razao);
}

TALONIX_TEST_MAIN_CORE(TestMensagem)
#include "tst_mensagem.moc"
