/*
 * Exercises reading and writing of the settings file through carregar_config(), guardar_config()
 * and serializar_config(). The reading tests put raw bytes at CONFIG_FILE and compare the compact
 * dump and the error text that come back. The writing tests compare the saved bytes with what
 * json_dump.py prints for the same object, or make a save fail and look at what remains in the
 * folder. The tests share that one path in the working directory, so init() clears it before each
 * run, and a test that puts a folder there has to remove it itself.
 */
#include "settings/chaves.h"
#include "settings/config.h"
#include "support/apoio.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_LINUX
#include <sys/resource.h>

#include <csignal>
#endif

using namespace talonix;

class TestConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs init() before each data row too, so a row that writes no file really starts
    // without one. QFile::remove does not delete a folder.
    void init() { QFile::remove(QString::fromLatin1(CONFIG_FILE)); }

    void carregar_data();
    void carregar();
    void carregar_diretorio();
    void valor_mantem_o_bom_inicial_data();
    void valor_mantem_o_bom_inicial();
    void bytes_iguais_aos_do_python_data();
    void bytes_iguais_aos_do_python();
    void guardar_escreve_o_ficheiro_e_larga_chaves_antigas();
    void guardar_falha_sem_estragar();
    void guardar_mantem_as_permissoes();
    void escrita_interrompida_mantem_o_anterior();
};

// The expected text fixes the order of the members as well as their values: a key added while
// loading comes after those the file already had, so the rows list it last.
void TestConfig::carregar_data()
{
    QTest::addColumn<QByteArray>("ficheiro"); // empty: no file at all
    QTest::addColumn<QByteArray>("esperado"); // compact JSON, in member order
    QTest::addColumn<QString>("erro"); // empty: read

    // A missing file and a file holding {} differ: only the second gets the utilizador_smtp
    // default. Neither is an error.
    QTest::newRow("sem ficheiro: objeto vazio, nem utilizador_smtp") << QByteArray() << QByteArray("{}") << QString();
    QTest::newRow("objeto vazio recebe utilizador_smtp vazio")
        << QByteArray("{}") << QByteArray(R"({"utilizador_smtp":""})") << QString();
    QTest::newRow("utilizador_smtp ausente copia o remetente")
        << QByteArray(R"({"email_remetente":"a@b.pt"})")
        << QByteArray(R"({"email_remetente":"a@b.pt","utilizador_smtp":"a@b.pt"})") << QString();
    // An empty login that is present counts as the user's choice, so the sender's address is not
    // copied over it; compare the row above, where the key is absent.
    QTest::newRow("utilizador_smtp vazio fica vazio")
        << QByteArray(R"({"email_remetente":"a@b.pt","utilizador_smtp":""})")
        << QByteArray(R"({"email_remetente":"a@b.pt","utilizador_smtp":""})") << QString();
    // Two steps build on each other: email_envio first fills email_remetente, and utilizador_smtp
    // is then copied from that. In the opposite order the login would come out empty.
    QTest::newRow("email_envio sem atual")
        << QByteArray(R"({"email_envio":"v@x.pt"})")
        << QByteArray(R"({"email_envio":"v@x.pt","email_remetente":"v@x.pt","utilizador_smtp":"v@x.pt"})") << QString();
    QTest::newRow("email_envio com atual")
        << QByteArray(R"({"email_envio":"v@x.pt","email_remetente":"n@x.pt"})")
        << QByteArray(R"({"email_envio":"v@x.pt","email_remetente":"n@x.pt","utilizador_smtp":"n@x.pt"})") << QString();
    QTest::newRow("smtp_server sem atual")
        << QByteArray(R"({"smtp_server":"mail.x.pt","utilizador_smtp":"u"})")
        << QByteArray(R"({"smtp_server":"mail.x.pt","utilizador_smtp":"u","servidor":"mail.x.pt"})") << QString();
    QTest::newRow("smtp_server com atual")
        << QByteArray(R"({"smtp_server":"velho","servidor":"novo","utilizador_smtp":"u"})")
        << QByteArray(R"({"smtp_server":"velho","servidor":"novo","utilizador_smtp":"u"})") << QString();
    // The number becomes text under both names: 465 is read as "465" in smtp_port and in the porta
    // copied from it.
    QTest::newRow("smtp_port numero sem atual")
        << QByteArray(R"({"smtp_port":465,"utilizador_smtp":"u"})")
        << QByteArray(R"({"smtp_port":"465","utilizador_smtp":"u","porta":"465"})") << QString();
    QTest::newRow("smtp_port com atual") << QByteArray(R"({"smtp_port":"465","porta":"587","utilizador_smtp":"u"})")
                                         << QByteArray(R"({"smtp_port":"465","porta":"587","utilizador_smtp":"u"})")
                                         << QString();
    QTest::newRow("assunto_email e corpo_email sem atuais")
        << QByteArray(R"({"assunto_email":"S {mes}","corpo_email":"C\nD","utilizador_smtp":"u"})")
        << QByteArray(
               R"({"assunto_email":"S {mes}","corpo_email":"C\nD","utilizador_smtp":"u","assunto":"S {mes}","corpo":"C\nD"})")
        << QString();
    QTest::newRow("assunto_email e corpo_email com atuais")
        << QByteArray(R"({"assunto_email":"a","assunto":"A","corpo_email":"c","corpo":"C","utilizador_smtp":"u"})")
        << QByteArray(R"({"assunto_email":"a","assunto":"A","corpo_email":"c","corpo":"C","utilizador_smtp":"u"})")
        << QString();
    QTest::newRow("porta numero vira texto") << QByteArray(R"({"porta":587,"utilizador_smtp":"u"})")
                                             << QByteArray(R"({"porta":"587","utilizador_smtp":"u"})") << QString();
    // A null member is treated as missing before the defaults apply, so utilizador_smtp takes the
    // sender's address, while servidor, which has no default, disappears.
    QTest::newRow("null conta como ausente")
        << QByteArray(R"({"email_remetente":"a@b.pt","utilizador_smtp":null,"servidor":null})")
        << QByteArray(R"({"email_remetente":"a@b.pt","utilizador_smtp":"a@b.pt"})") << QString();
    QTest::newRow("chaves desconhecidas ficam, acentos e CR LF")
        << QByteArray("{\r\n    \"extra\": \"Março\",\r\n    \"utilizador_smtp\": \"u\"\r\n}")
        << QByteArray(R"({"extra":"Março","utilizador_smtp":"u"})") << QString();
    QTest::newRow("BOM UTF-8 aceite") << QByteArray("\xEF\xBB\xBF{\"servidor\": \"s\"}")
                                      << QByteArray(R"({"servidor":"s","utilizador_smtp":""})") << QString();
    QTest::newRow("BOM no inicio de um valor fica")
        << QByteArray("{\"nome_remetente\": \"\xEF\xBB\xBFLoja\", \"assunto\": \"\\ufeffR\"}")
        << QByteArray(
               "{\"nome_remetente\":\"\xEF\xBB\xBFLoja\",\"assunto\":\"\xEF\xBB\xBFR\",\"utilizador_smtp\":\"\"}")
        << QString();
    const QByteArray vazio("{}");
    // Builds the message expected for a syntax error. Lines and columns count from 1.
    const auto invalido = [](int linha, int coluna) {
        return QStringLiteral("o conteúdo não é JSON válido (linha %1, coluna %2)").arg(linha).arg(coluna);
    };
    // Text that ends too soon is reported one column past its end: the brace, the quoted key, the
    // colon and the space take 13 columns, which gives 14.
    QTest::newRow("JSON invalido") << QByteArray("{\"servidor\": ") << vazio << invalido(1, 14);
    // The column is that of the last character of the unexpected token: on the second line "b"
    // with its quotes fills columns 7 to 9.
    QTest::newRow("erro na segunda linha") << QByteArray("{\n  \"a\" \"b\"}") << vazio << invalido(2, 9);
    // The file holds one space, because carregar() takes an empty array to mean no file at all.
    // The end is then met at column 2.
    QTest::newRow("ficheiro vazio") << QByteArray(" ") << vazio << invalido(1, 2);
    // The byte E7 in column 11 opens a three-byte sequence, so the error shows at column 12, where
    // a quote stands instead of a continuation byte.
    QTest::newRow("UTF-8 invalido") << QByteArray("{\"nome\": \"\xE7\"}") << vazio << invalido(1, 12);
    // Valid JSON of the wrong shape also yields an empty object, without the utilizador_smtp
    // default that a readable {} would get.
    QTest::newRow("topo nao e objeto") << QByteArray(R"(["a"])") << vazio
                                       << QStringLiteral("o conteúdo não é um objeto JSON");
    // Numbers are turned into text, but a boolean or an object is refused, and the message names
    // the key at fault.
    QTest::newRow("valor booleano") << QByteArray(R"({"porta":true})") << vazio
                                    << QStringLiteral("o valor de \"porta\" não é texto");
    QTest::newRow("valor objeto") << QByteArray(R"({"corpo":{"a":"b"}})") << vazio
                                  << QStringLiteral("o valor de \"corpo\" não é texto");
    // Beyond the range of a double, the JSON library throws instead of parsing.
    const QString fora = QStringLiteral("o conteúdo tem um número fora dos limites");
    QTest::newRow("numero acima de um double") << QByteArray(R"({"porta": 1e400})") << vazio << fora;
    QTest::newRow("numero abaixo de um double") << QByteArray(R"({"porta": -1e309})") << vazio << fora;
    // The number sits in a list, itself no text, yet the range message is expected: parsing fails
    // before the values are looked at.
    QTest::newRow("numero enorme numa lista") << QByteArray(R"({"a": "b", "x": [1, 2e999]})") << vazio << fora;
}

void TestConfig::carregar()
{
    QFETCH(QByteArray, ficheiro);
    QFETCH(QByteArray, esperado);
    QFETCH(QString, erro);

    if (!ficheiro.isEmpty()) {
        teste::escrever_ficheiro(QString::fromLatin1(CONFIG_FILE), ficheiro);
    }
    const ConfigCarregada carregada = carregar_config();
    // dump() without arguments adds no spaces or line breaks, so the rows can give the result as
    // one line.
    QCOMPARE(QByteArray::fromStdString(carregada.config.dump()), esperado);
    QCOMPARE(carregada.erro, erro);
    if (!ficheiro.isEmpty()) {
        // Reading never changes the file, not even to migrate it.
        QCOMPARE(teste::ler_ficheiro(QString::fromLatin1(CONFIG_FILE)), ficheiro);
    }
}

void TestConfig::carregar_diretorio()
{
    QVERIFY(QDir().mkdir(QString::fromLatin1(CONFIG_FILE)));
    const ConfigCarregada carregada = carregar_config();
    QCOMPARE(carregada.erro, QStringLiteral("o ficheiro é uma pasta"));
    QCOMPARE(QByteArray::fromStdString(carregada.config.dump()), QByteArray("{}"));
    // Left in place, the folder would outlast init() and block the file that the next test writes.
    QVERIFY(QDir().rmdir(QString::fromLatin1(CONFIG_FILE)));
}

// QString::fromUtf8 skips a U+FEFF at the start of its input, so a plain conversion would lose one
// here. Two in a row must stay two, and one further on must stay as well.
void TestConfig::valor_mantem_o_bom_inicial_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QString>("esperado");
    const QChar bom(0xFEFF);
    QTest::newRow("no inicio") << QByteArray("\xEF\xBB\xBFLoja") << bom + QStringLiteral("Loja");
    QTest::newRow("so o BOM") << QByteArray("\xEF\xBB\xBF") << QString(bom);
    QTest::newRow("dois seguidos") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx") << bom + QString(bom) + QLatin1Char('x');
    QTest::newRow("no meio") << QByteArray("a\xEF\xBB\xBF") << QLatin1Char('a') + QString(bom);
}

// A value read must be the value stored, or the next save changes it.
void TestConfig::valor_mantem_o_bom_inicial()
{
    QFETCH(QByteArray, utf8);
    QFETCH(QString, esperado);
    // The bytes are spliced into the JSON unescaped, so a row may not contain quotes, backslashes
    // or control characters.
    teste::escrever_ficheiro(QString::fromLatin1(CONFIG_FILE), R"({"nome_remetente": ")" + utf8 + R"("})");
    const Config cfg = carregar_config().config;
    QCOMPARE(valor(cfg, chaves::nome_remetente), esperado);
    QCOMPARE(valor(cfg, chaves::nome_remetente).toUtf8(), utf8);
}

void TestConfig::bytes_iguais_aos_do_python_data()
{
    QTest::addColumn<QByteArray>("objeto");
    QTest::addColumn<QByteArray>("fim_de_linha");

    // The values hold escaped quotes, a backslash, a tab, accents and a character beyond U+FFFF.
    // Their \n and \r\n are JSON escapes, so the line ending under test may change the breaks
    // between members but not these.
    const QByteArray completo
        = R"({"email_remetente":"rh@empresa.pt","utilizador_smtp":"rh@empresa.pt",)"
          R"("servidor":"smtp.empresa.pt","porta":"587","senha_encriptada":"gAAAAB-_=",)"
          R"("nome_remetente":"Empresa \"Ação\", Lda","assunto":"Recibo {mes}/{ano} – {nome_func}",)"
          R"("corpo":"Olá {nome_func},\n\nSegue o recibo de {MES}.\r\n\tObrigado \\ RH 😀"})";
    QTest::newRow("oito chaves, LF") << completo << QByteArray("\n");
    QTest::newRow("oito chaves, CR LF") << completo << QByteArray("\r\n");
    // JSON demands an escape for U+0001 and U+001F but leaves U+007F, U+0085, U+2028 and U+2029
    // open, so serializers differ there. What Python does with them is the expected result.
    QTest::newRow("controlo e separadores")
        << QByteArray(R"({"corpo":"a\u0001b\u001fc\u007fd\b\fe\u2028f\u2029g\u0085h","vazio":""})") << QByteArray("\n");
    QTest::newRow("objeto vazio") << QByteArray("{}") << QByteArray("\n");
}

void TestConfig::bytes_iguais_aos_do_python()
{
    QFETCH(QByteArray, objeto);
    QFETCH(QByteArray, fim_de_linha);

    // The script is given the line ending spelled out with backslashes, such as the two characters
    // \n, and not as a real line break.
    const auto python = teste::python({ teste::script(QStringLiteral("settings/json_dump.py")),
                                          QString::fromLatin1(fim_de_linha == "\n" ? "\\n" : "\\r\\n") },
        objeto);
    // Checked before the output, so that a script that fails shows its own error text instead of a
    // mismatch of bytes.
    QVERIFY2(python.codigo == 0, python.erros.constData());
    const Config cfg = Config::parse(objeto.toStdString());
    QCOMPARE(serializar_config(cfg, fim_de_linha.toStdString()), python.saida);
}

void TestConfig::guardar_escreve_o_ficheiro_e_larga_chaves_antigas()
{
    teste::escrever_ficheiro(
        QString::fromLatin1(CONFIG_FILE), R"({"email_envio":"a@b.pt","smtp_server":"s","smtp_port":"25","outra":"x"})");
    const Config antiga = carregar_config().config;
    Config nova = Config::object();
    // Copies just the keys in chaves::ordem, which leaves out the old names and "outra". Keys the
    // loaded file lacks get "Ç", which puts a non-ASCII character through the save.
    for (const auto chave : chaves::ordem) {
        nova[std::string { chave }] = antiga.value(std::string { chave }, std::string { "Ç" });
    }
    // guardar_config() returns the reason for a failure, so an empty optional means saved.
    QVERIFY(!guardar_config(nova).has_value());

    const QByteArray escrito = teste::ler_ficheiro(QString::fromLatin1(CONFIG_FILE));
    // The file is text: its lines end as the system's text files do.
#ifdef Q_OS_WIN
    const QString fim_de_linha = QStringLiteral("\\r\\n");
#else
    const QString fim_de_linha = QStringLiteral("\\n");
#endif
    const auto python = teste::python({ teste::script(QStringLiteral("settings/json_dump.py")), fim_de_linha },
        QByteArray::fromStdString(nova.dump()));
    QVERIFY2(python.codigo == 0, python.erros.constData());
    QCOMPARE(escrito, python.saida);
    QVERIFY(!escrito.endsWith('\n'));

    const Config relida = carregar_config().config;
    // The size comes first: it shows that no extra key was kept and holds ordem[i++] within range
    // in the loop below.
    QCOMPARE(relida.size(), chaves::ordem.size());
    std::size_t i = 0;
    for (const auto& [chave, valor] : relida.items()) {
        QCOMPARE(QString::fromStdString(chave), QString::fromUtf8(chaves::ordem[i++].data()));
    }
    // These two came from smtp_server and smtp_port and now stand under their current names;
    // assunto shows the filler.
    QCOMPARE(valor(relida, chaves::servidor), QStringLiteral("s"));
    QCOMPARE(valor(relida, chaves::porta), QStringLiteral("25"));
    QCOMPARE(valor(relida, chaves::assunto), QStringLiteral("Ç"));
}

void TestConfig::guardar_falha_sem_estragar()
{
    // A directory in the file's place makes the final replace fail even for root.
    QVERIFY(QDir().mkpath(QStringLiteral("config.json/dentro")));
    // value_or() turns an unexpected success into a readable mismatch instead of reading an empty
    // optional.
    const auto erro = guardar_config(Config { { "servidor", "s" } });
    QCOMPARE(erro.value_or(QStringLiteral("(sem erro)")), QStringLiteral("o ficheiro é uma pasta"));
    // The inner folder still being there shows that the save did not clear the directory to make
    // room for the file.
    QVERIFY(QFileInfo(QStringLiteral("config.json/dentro")).isDir());
    QVERIFY(QDir(QStringLiteral("config.json")).removeRecursively());
    // No temporary file is left behind.
    QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestConfig::guardar_mantem_as_permissoes()
{
    const QString nome = QString::fromLatin1(CONFIG_FILE);
    teste::escrever_ficheiro(nome, "{}");
    QVERIFY(QFile::setPermissions(nome, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    // Read back instead of reusing the requested set, since a file system need not keep each bit
    // it is asked for.
    const auto antes = QFile::permissions(nome);
    QVERIFY(!guardar_config(Config { { "servidor", "s" } }).has_value());
    QCOMPARE(valor(carregar_config().config, "servidor"), QStringLiteral("s"));
    // A save that puts a new file in the old one's place would otherwise leave it with default
    // permissions.
    QCOMPARE(QFile::permissions(nome), antes);
}

// A write that the system cuts short (here a file size limit, as a full disk
// would) leaves the settings as they were, nothing beside them, and says why.
void TestConfig::escrita_interrompida_mantem_o_anterior()
{
#ifndef Q_OS_LINUX
    QSKIP("The file size limit is Linux's");
#else
    const QByteArray anterior = R"({"servidor": "antigo"})";
    teste::escrever_ficheiro(QString::fromLatin1(CONFIG_FILE), anterior);
    // With 4096 characters in one value the file cannot fit under the 1024-byte limit set below.
    const Config grande { { "corpo", std::string(4096, 'x') } };

    struct rlimit antes { };
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &antes), 0);
    // The default action of SIGXFSZ ends the process, which would take the test program with it.
    auto* sinal_antes = std::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
    struct rlimit limite = antes;
    // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
    // limit, but could not undo a lowered hard limit.
    limite.rlim_cur = 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limite), 0);
    const auto erro = guardar_config(grande);
    // The limit and the signal handler go back before the outcome is compared, because a failing
    // QCOMPARE returns at once and would leave later tests, and a log written to a file, under the
    // limit.
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &antes), 0);
    std::signal(SIGXFSZ, sinal_antes);

    QCOMPARE(erro.value_or(QStringLiteral("(sem erro)")),
        QStringLiteral("o ficheiro ultrapassa o tamanho máximo que o sistema permite"));
    QCOMPARE(teste::ler_ficheiro(QString::fromLatin1(CONFIG_FILE)), anterior);
    // Listing hidden files too makes a leftover temporary file show up as a second entry.
    QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList { QString::fromLatin1(CONFIG_FILE) });
#endif
}

TALONIX_TEST_MAIN_CORE(TestConfig)
#include "tst_config.moc"
