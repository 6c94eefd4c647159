/*
 * Checks password encryption end to end: the Fernet token code against published vectors, the
 * encrypt, decrypt and stored-password calls built on it, the key file they share, and the wiping
 * of text from memory. The key file ties the cases together: init() removes it before each one,
 * and a case then writes its own key or lets encriptar_senha create one. Tokens also cross in both
 * directions to a Python script that uses the same file. Order matters inside a case, because
 * replacing the key makes earlier tokens unreadable.
 */
#include "settings/fernet.h"
#include "settings/ficheiro_chave.h"
#include "settings/senha.h"
#include "support/apoio.h"
#include "support/memoria.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <iterator>

#include <nlohmann/json.hpp>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace talonix;

namespace {

const QString ficheiro_chave = QString::fromLatin1(KEY_FILE);

// One of the published Fernet vector files, kept under tests/settings/fernet/.
nlohmann::json vetores(const char* nome)
{
    const QByteArray texto
        = teste::ler_ficheiro(teste::script(QStringLiteral("settings/fernet/") + QLatin1String(nome)));
    // ler_ficheiro gives empty bytes for a file it cannot open, and parse throws on empty text, so
    // a missing vector file raises an exception instead of yielding a table with no rows.
    return nlohmann::json::parse(texto.toStdString());
}

QByteArray texto(const nlohmann::json& valor) { return QByteArray::fromStdString(valor.get<std::string>()); }

// Passes the mode and the key file's name as arguments and `entrada` on standard input. Callers
// check `codigo` before they use `saida`.
teste::ResultadoProcesso fernet_py(const char* modo, const QByteArray& entrada = {})
{
    return teste::python(
        { teste::script(QStringLiteral("settings/fernet_py.py")), QString::fromLatin1(modo), ficheiro_chave }, entrada);
}

// The bytes of a token, decoded without our own decoder.
QByteArray bytes_do_token(const QString& token)
{
    return QByteArray::fromBase64(token.toLatin1(), QByteArray::Base64UrlEncoding);
}

// Takes the token by value, so the caller's copy stays whole. The two-way choice guarantees a
// change: 'A' becomes 'B', and any other character, '=' included, becomes 'A'.
QString trocar(QString token, qsizetype pos)
{
    token[pos] = token[pos] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    return token;
}

} // namespace

class TestSenha : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function and again for each data row, so no key carries
    // over. With no file there, remove() just returns false, which is ignored.
    void init() { QFile::remove(ficheiro_chave); }

    void vetores_gerar_data();
    void vetores_gerar();
    void vetores_verificar_data();
    void vetores_verificar();
    void vetores_invalidos_data();
    void vetores_invalidos();

    void ida_e_volta_data();
    void ida_e_volta();
    void formato_do_token();
    void token_alterado_ou_de_outra_chave();
    void senha_vazia_nao_cria_chave();
    void chave_criada_uma_vez_e_so_para_o_dono();
    void decifrar_sem_chave_cria_uma();
    void chave_com_quebra_de_linha_data();
    void chave_com_quebra_de_linha();
    void chave_invalida_data();
    void chave_invalida();
    void chave_que_e_uma_pasta();
    void chave_vazia_conta_como_ausente_data();
    void chave_vazia_conta_como_ausente();

    void apagar_texto_sobrescreve();
    void apagar_texto_partilhado();

    void python_decifra_os_nossos();
    void deciframos_os_do_python_data();
    void deciframos_os_do_python();
};

void TestSenha::vetores_gerar_data()
{
    QTest::addColumn<QByteArray>("chave");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<qint64>("instante");
    QTest::addColumn<QByteArray>("mensagem");
    QTest::addColumn<QByteArray>("token");
    int i = 0;
    for (const auto& v : vetores("generate.json")) {
        QByteArray iv;
        // The IV is a JSON array with one number per byte. The cast keeps the bits, so 200 is
        // stored as 0xC8 even where char is signed.
        for (const auto& b : v["iv"]) {
            iv.append(static_cast<char>(b.get<int>()));
        }
        // A UTC offset in the text is honoured, so such a time gives the same seconds whatever the
        // machine's time zone.
        const auto instante = QDateTime::fromString(QString::fromStdString(v["now"].get<std::string>()), Qt::ISODate);
        QTest::addRow("generate %d", i++)
            << texto(v["secret"]) << iv << instante.toSecsSinceEpoch() << texto(v["src"]) << texto(v["token"]);
    }
}

void TestSenha::vetores_gerar()
{
    QFETCH(QByteArray, chave);
    QFETCH(QByteArray, iv);
    QFETCH(qint64, instante);
    QFETCH(QByteArray, mensagem);
    QFETCH(QByteArray, token);
    // With the IV and the time passed in, nothing in the token is left to chance and it can be
    // compared byte for byte. The next check opens that same token with the same key.
    QCOMPARE(fernet::gerar_token(chave, mensagem, iv, static_cast<std::uint64_t>(instante)), token);
    QCOMPARE(fernet::abrir_token(chave, token), std::optional<QByteArray>(mensagem));
}

void TestSenha::vetores_verificar_data()
{
    QTest::addColumn<QByteArray>("chave");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("mensagem");
    int i = 0;
    for (const auto& v : vetores("verify.json")) {
        QTest::addRow("verify %d", i++) << texto(v["secret"]) << texto(v["token"]) << texto(v["src"]);
    }
}

// Through the key file, as the product reads tokens.
void TestSenha::vetores_verificar()
{
    QFETCH(QByteArray, chave);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, mensagem);
    // Each row brings its own key, and it must be in place before the call: a decryption that
    // finds no key file creates a new key, which could not open the vector's token.
    teste::escrever_ficheiro(ficheiro_chave, chave);
    QCOMPARE(desencriptar_senha(QString::fromLatin1(token)), QString::fromUtf8(mensagem));
}

void TestSenha::vetores_invalidos_data()
{
    QTest::addColumn<QByteArray>("chave");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<bool>("aceite");
    for (const auto& v : vetores("invalid.json")) {
        const std::string desc = v["desc"].get<std::string>();
        // Tokens never expire: these two are sound tokens (of an empty message)
        // that only a clock check would reject.
        const bool so_pelo_relogio = desc == "expired TTL" || desc.starts_with("far-future TS");
        QTest::newRow(desc.c_str()) << texto(v["secret"]) << texto(v["token"]) << so_pelo_relogio;
    }
}

void TestSenha::vetores_invalidos()
{
    QFETCH(QByteArray, chave);
    QFETCH(QByteArray, token);
    QFETCH(bool, aceite);
    const auto mensagem = fernet::abrir_token(chave, token);
    // This has to come before the value is read: if the two differ, QCOMPARE leaves the function,
    // so an empty optional is not dereferenced below.
    QCOMPARE(mensagem.has_value(), aceite);
    if (aceite) {
        QCOMPARE(*mensagem, QByteArray());
    }
}

void TestSenha::ida_e_volta_data()
{
    QTest::addColumn<QString>("senha");
    QTest::newRow("ascii") << QStringLiteral("hello");
    QTest::newRow("acentos") << QStringLiteral("Pässwörd çãõ €");
    // The leading U+FEFF is part of the password and must come back, although a UTF-8 decoder may
    // drop it as a byte order mark. The emoji adds a surrogate pair, four bytes in UTF-8.
    QTest::newRow("emoji e BOM") << QStringLiteral("\uFEFF🙈 x");
    // Sixteen bytes fill one AES block exactly, so the padding takes a whole second block, which
    // decryption must remove completely.
    QTest::newRow("um bloco exato") << QStringLiteral("0123456789abcdef");
    QTest::newRow("varios blocos") << QStringLiteral("uma senha comprida com espaços e símbolos !\"#$%&/()=?");
    QTest::newRow("um caracter") << QStringLiteral("x");
}

void TestSenha::ida_e_volta()
{
    QFETCH(QString, senha);
    const SenhaEncriptada enc = encriptar_senha(senha);
    QVERIFY2(enc.erro.isEmpty(), qPrintable(enc.erro));
    QCOMPARE(desencriptar_senha(enc.token), senha);
}

void TestSenha::formato_do_token()
{
    // These two readings bracket both encryptions, so the time inside a token can be checked
    // without a fixed clock.
    const qint64 antes = QDateTime::currentSecsSinceEpoch();
    const QString primeiro = encriptar_senha(QStringLiteral("igual")).token;
    const QString segundo = encriptar_senha(QStringLiteral("igual")).token;
    const qint64 depois = QDateTime::currentSecsSinceEpoch();
    // The same text under the same key must give different tokens. Two failed encryptions would
    // both be empty and so fail here too.
    QVERIFY(primeiro != segundo);
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]+=*$")).match(primeiro).hasMatch());

    const QByteArray a = bytes_do_token(primeiro);
    const QByteArray b = bytes_do_token(segundo);
    // Version, time, IV, ciphertext and HMAC, 73 bytes in all. The five bytes of "igual" are
    // padded to one block of 16.
    QCOMPARE(a.size(), 1 + 8 + 16 + 16 + 32);
    // The cast matters where char is signed: 0x80 would be -128 there and would not equal 0x80U.
    QCOMPARE(static_cast<unsigned char>(a[0]), 0x80U);
    qint64 instante = 0;
    for (int i = 1; i <= 8; ++i) {
        // The time is stored with its highest byte first. If the last two bytes are 0x01 and 0x02
        // and the rest are zero, the loop ends with 0x0102, or 258. Without the cast, a byte of
        // 0x80 or more could be sign-extended and spoil the higher bits.
        instante = (instante << 8) | static_cast<unsigned char>(a[i]);
    }
    QVERIFY(instante >= antes && instante <= depois);
    QVERIFY(a.mid(9, 16) != b.mid(9, 16)); // a fresh IV each time
}

void TestSenha::token_alterado_ou_de_outra_chave()
{
    const QString token = encriptar_senha(QStringLiteral("segredo")).token;
    QCOMPARE(desencriptar_senha(token), QStringLiteral("segredo"));
    // ler_senha_guardada keeps three outcomes apart: the password, an empty string when nothing is
    // stored, and nullopt when the token cannot be opened. desencriptar_senha gives an empty
    // string for both of the last two.
    QCOMPARE(ler_senha_guardada(token), std::optional(QStringLiteral("segredo")));
    QCOMPARE(ler_senha_guardada(QString()), std::optional(QString())); // nothing stored

    // A token that does not decrypt is told apart from an empty password.
    QCOMPARE(ler_senha_guardada(trocar(token, token.size() - 1)), std::nullopt);
    // The 73 bytes of this token encode to 100 characters ending in "==", so this change hits the
    // padding and not the data.
    QCOMPARE(desencriptar_senha(trocar(token, token.size() - 1)), QString());
    // Character 96 starts the last group of four and carries the top six bits of byte 72, the last
    // one of the HMAC.
    QCOMPARE(desencriptar_senha(trocar(token, token.size() - 4)), QString()); // in the HMAC
    // Character 30 carries bits of bytes 22 and 23, and the IV takes bytes 9 to 24.
    QCOMPARE(desencriptar_senha(trocar(token, 30)), QString()); // in the IV
    // Dropping the last group leaves well-formed base64 of 72 bytes, one short of the full HMAC.
    QCOMPARE(desencriptar_senha(token.left(token.size() - 4)), QString());
    QCOMPARE(desencriptar_senha(QStringLiteral("não é um token")), QString());
    // Characters outside the alphabet are skipped, so these still decrypt.
    QCOMPARE(desencriptar_senha(QStringLiteral("  ") + token.left(20) + QStringLiteral("\n") + token.mid(20)),
        QStringLiteral("segredo"));

    // With the file gone, the next encryption makes a new key and the old token stops opening. A
    // key remembered in memory would still open it, so this also shows that the file decides.
    QVERIFY(QFile::remove(ficheiro_chave));
    QVERIFY(!encriptar_senha(QStringLiteral("outra")).token.isEmpty()); // a new key
    QCOMPARE(desencriptar_senha(token), QString());
    QCOMPARE(ler_senha_guardada(token), std::nullopt);
}

void TestSenha::senha_vazia_nao_cria_chave()
{
    const SenhaEncriptada enc = encriptar_senha(QString());
    QCOMPARE(enc.token, QString());
    QCOMPARE(enc.erro, QString());
    QCOMPARE(desencriptar_senha(QString()), QString());
    // Checked after both calls, so neither encrypting nor decrypting an empty text may create the
    // file.
    QVERIFY(!QFile::exists(ficheiro_chave));
}

void TestSenha::chave_criada_uma_vez_e_so_para_o_dono()
{
    QVERIFY(encriptar_senha(QStringLiteral("a")).erro.isEmpty());
    const QByteArray chave = teste::ler_ficheiro(ficheiro_chave);
    // 32 bytes make ten full groups and one of two bytes, which encodes to three characters and
    // one '=': 43 + 1 = 44.
    QCOMPARE(chave.size(), 44);
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}=$")).match(QString::fromLatin1(chave)).hasMatch());
    QCOMPARE(QByteArray::fromBase64(chave, QByteArray::Base64UrlEncoding).size(), 32);
#ifdef Q_OS_UNIX
    // The `struct` keyword is needed because a function named stat hides the type's plain name.
    struct stat estado { };
    QCOMPARE(::stat(".key", &estado), 0);
    // The mask drops the file type bits that st_mode also holds, leaving the permissions: read and
    // write for the owner, nothing for group or others.
    QCOMPARE(estado.st_mode & 0777U, 0600U);
#endif

    const QString token = encriptar_senha(QStringLiteral("b")).token;
    QCOMPARE(desencriptar_senha(token), QStringLiteral("b"));
    // A second encryption and a decryption must reuse the key. Rewriting it would make the first
    // token unreadable.
    QCOMPARE(teste::ler_ficheiro(ficheiro_chave), chave);
}

void TestSenha::decifrar_sem_chave_cria_uma()
{
    // A known key goes in first, so the one created later can be shown to differ from it.
    teste::escrever_ficheiro(ficheiro_chave, "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=");
    const QString token = encriptar_senha(QStringLiteral("perdida")).token;
    QVERIFY(QFile::remove(ficheiro_chave));

    // The call finds no key, creates one and then fails to open the token with it, so the result
    // is empty but the file exists again.
    QCOMPARE(desencriptar_senha(token), QString());
    const QByteArray nova = teste::ler_ficheiro(ficheiro_chave);
    QCOMPARE(nova.size(), 44);
    QVERIFY(nova != "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=");
}

void TestSenha::chave_com_quebra_de_linha_data()
{
    QTest::addColumn<QByteArray>("fim");
    QTest::newRow("LF") << QByteArray("\n");
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("espacos a volta") << QByteArray("  \n\n");
}

void TestSenha::chave_com_quebra_de_linha()
{
    QFETCH(QByteArray, fim);
    const QByteArray chave = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=" + fim;
    teste::escrever_ficheiro(ficheiro_chave, chave);
    const SenhaEncriptada enc = encriptar_senha(QStringLiteral("Olá"));
    QVERIFY2(enc.erro.isEmpty(), qPrintable(enc.erro));
    QCOMPARE(desencriptar_senha(enc.token), QStringLiteral("Olá"));
    // Python reads the same file with the same key.
    const auto py = fernet_py("decifrar", enc.token.toLatin1());
    QVERIFY2(py.codigo == 0, py.erros.constData());
    QCOMPARE(QString::fromUtf8(py.saida), QStringLiteral("Olá"));
    // The whitespace is ignored when the key is read, not cleaned out of the file.
    QCOMPARE(teste::ler_ficheiro(ficheiro_chave), chave);
}

void TestSenha::chave_invalida_data()
{
    QTest::addColumn<QByteArray>("conteudo");
    // One line break is not an empty file: it counts as an invalid key and blocks encryption,
    // while a file of zero bytes is replaced by a new key.
    QTest::newRow("so uma quebra de linha") << QByteArray("\n");
    QTest::newRow("texto") << QByteArray("isto não é uma chave");
    QTest::newRow("sem enchimento") << QByteArray("cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4");
    // This row and the next decode without trouble but not to 32 bytes, so the length has to be
    // checked as well as the alphabet.
    QTest::newRow("24 bytes") << QByteArray("cw_0x689RpI-jtRR7oE8h_eQsKImvJap");
    QTest::newRow("48 bytes") << QByteArray("cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4AAAAAAAAAAAAAAAAAAAAA");
}

void TestSenha::chave_invalida()
{
    QFETCH(QByteArray, conteudo);
    teste::escrever_ficheiro(ficheiro_chave, "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=");
    // The token is made under a valid key, so the failures below come from the key file and not
    // from the token.
    const QString token = encriptar_senha(QStringLiteral("x")).token;
    teste::escrever_ficheiro(ficheiro_chave, conteudo);

    QCOMPARE(desencriptar_senha(token), QString());
    QCOMPARE(ler_senha_guardada(token), std::nullopt);
    const SenhaEncriptada enc = encriptar_senha(QStringLiteral("x"));
    QCOMPARE(enc.token, QString());
    QCOMPARE(enc.erro, QStringLiteral("o ficheiro .key não contém uma chave válida"));
    // An invalid key is reported and left in place byte for byte, not replaced as an empty or
    // absent one is.
    QCOMPARE(teste::ler_ficheiro(ficheiro_chave), conteudo);
}

void TestSenha::chave_que_e_uma_pasta()
{
    QVERIFY(QDir().mkdir(ficheiro_chave));
    const SenhaEncriptada enc = encriptar_senha(QStringLiteral("x"));
    // Removed before the comparisons, because a failing QCOMPARE leaves the function at once and
    // init() would not clear a directory with QFile::remove.
    QVERIFY(QDir().rmdir(ficheiro_chave));
    QCOMPARE(enc.token, QString());
    QCOMPARE(enc.erro, QStringLiteral("não foi possível ler o ficheiro .key: o ficheiro é uma pasta"));
}

void TestSenha::chave_vazia_conta_como_ausente_data()
{
    QTest::addColumn<bool>("encriptar"); // else decrypt first
    QTest::newRow("ao encriptar") << true;
    QTest::newRow("ao decifrar") << false;
}

// A power cut while .key was being created leaves it empty: no token can exist
// under it, so a fresh key takes its place instead of blocking every save.
void TestSenha::chave_vazia_conta_como_ausente()
{
    // Picks which operation meets the empty file first. Both must leave a full key with owner-only
    // permissions, which the checks after the branches confirm.
    QFETCH(bool, encriptar);
    teste::escrever_ficheiro(ficheiro_chave, QByteArray());
    if (encriptar) {
        const SenhaEncriptada enc = encriptar_senha(QStringLiteral("Nova"));
        QVERIFY2(enc.erro.isEmpty(), qPrintable(enc.erro));
        QCOMPARE(desencriptar_senha(enc.token), QStringLiteral("Nova"));
    } else {
        // The result is empty whichever key is used. The call is made for its side effect of
        // putting a key in the empty file.
        QCOMPARE(desencriptar_senha(QStringLiteral("gAAAAABjZXN0YQ==")), QString());
    }
    const QByteArray chave = teste::ler_ficheiro(ficheiro_chave);
    QCOMPARE(chave.size(), 44);
    QCOMPARE(QByteArray::fromBase64(chave, QByteArray::Base64UrlEncoding).size(), 32);
#ifdef Q_OS_UNIX
    struct stat estado { };
    QCOMPARE(::stat(".key", &estado), 0);
    QCOMPARE(estado.st_mode & 0777U, 0600U);
#endif
}

void TestSenha::apagar_texto_sobrescreve()
{
#if !defined(Q_OS_LINUX) && !defined(Q_OS_WIN)
    QSKIP("reads the process's memory through /proc or ReadProcessMemory");
#endif
    static constexpr char16_t em_claro[] = u"apagar-me 7Qx!";
    // This constructor copies the characters into memory of its own, which apagar_texto can
    // overwrite. std::size counts the closing zero, so 15 - 1 gives the 14 characters.
    QString senha(reinterpret_cast<const QChar*>(em_claro), std::size(em_claro) - 1);
    QVERIFY(teste::na_memoria(teste::utf16(em_claro))); // the search does see it
    apagar_texto(senha);
    QVERIFY(senha.isEmpty());
    QVERIFY(!teste::na_memoria(teste::utf16(em_claro)));
}

// Characters that another string shares stay intact for it; its own wipe
// then clears them.
void TestSenha::apagar_texto_partilhado()
{
#if !defined(Q_OS_LINUX) && !defined(Q_OS_WIN)
    QSKIP("reads the process's memory through /proc or ReadProcessMemory");
#endif
    static constexpr char16_t em_claro[] = u"partilhada 9Zw";
    // fromRawData wraps the constant without copying it, so `original` serves for comparison
    // without adding a heap copy of the text.
    const QString original = QString::fromRawData(reinterpret_cast<const QChar*>(em_claro), std::size(em_claro) - 1);
    QString senha(original.constData(), original.size());
    // Copying a QString shares its buffer until one side writes. apagar_texto(senha) must leave
    // that buffer alone while `outra` uses it; the later call finds `outra` as its last owner and
    // can clear it.
    QString outra = senha;
    apagar_texto(senha);
    QVERIFY(senha.isEmpty());
    QCOMPARE(outra, original);
    apagar_texto(outra);
    QVERIFY(!teste::na_memoria(teste::utf16(em_claro)));

    QString literal = QStringLiteral("só de leitura"); // read-only: writing there would crash
    apagar_texto(literal);
    QVERIFY(literal.isEmpty());
}

void TestSenha::python_decifra_os_nossos()
{
    // Accents and an emoji show that both sides agree on UTF-8 for the text inside the token.
    const QString senha = QStringLiteral("Çà 🙂 senha");
    const QString token = encriptar_senha(senha).token;
    const auto py = fernet_py("decifrar", token.toLatin1());
    QVERIFY2(py.codigo == 0, py.erros.constData());
    QCOMPARE(QString::fromUtf8(py.saida), senha);
}

void TestSenha::deciframos_os_do_python_data()
{
    QTest::addColumn<bool>("chave_do_python");
    QTest::newRow("a nossa chave") << false;
    QTest::newRow("chave feita pelo python") << true;
}

void TestSenha::deciframos_os_do_python()
{
    QFETCH(bool, chave_do_python);
    if (chave_do_python) {
        const auto gerada = fernet_py("gerar-chave");
        QVERIFY2(gerada.codigo == 0, gerada.erros.constData());
    } else {
        // Encrypts just to have the key file created, so either branch leaves a key in place
        // before Python encrypts.
        QVERIFY(encriptar_senha(QStringLiteral("cria a chave")).erro.isEmpty());
    }
    const QString senha = QStringLiteral("Ünïcödé ção 🙂");
    const auto py = fernet_py("cifrar", senha.toUtf8());
    QVERIFY2(py.codigo == 0, py.erros.constData());
    QCOMPARE(desencriptar_senha(QString::fromLatin1(py.saida)), senha);
}

TALONIX_TEST_MAIN_CORE(TestSenha)
#include "tst_senha.moc"
