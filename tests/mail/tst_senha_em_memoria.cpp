// After a delivery no copy of the password is left anywhere in this process's
// memory, as text or in the base64 of the AUTH lines; after an OAuth 2.0
// sign-in and a batch, none of the tokens, the PKCE verifier or the client
// secret outside what the program still needs. Every copy is wiped before its
// memory goes back to the heap, the sockets' own buffers included. The scan
// reads every readable mapping through /proc/self/mem, freed heap included
// (AddressSanitizer keeps freed blocks in quarantine, unwiped, which makes a
// forgotten copy certain to show).
#include "batch/motor_envio.h"
#include "mail/envio.h"
#include "mail/sigilo.h"
#include "mail/smtp.h"
#include "settings/apoio_oauth.h"
#include "settings/chaves.h"
#include "settings/oauth_sessao.h"
#include "settings/senha.h"
#include "support/apoio.h"
#include "support/apoio_smtp.h"
#include "support/memoria.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

using namespace talonix;

namespace {

void apagar(QString& texto)
{
    volatile char16_t* p = reinterpret_cast<char16_t*>(texto.data());
    for (qsizetype i = 0; i < texto.size(); ++i) {
        p[i] = 0;
    }
}

// The authorization server's log, read into a page of the test's own: the
// tokens it handed out and the verifier it received are learnt there, with no
// copy of the test's on the heap.
class RegistoOAuth {
public:
    explicit RegistoOAuth(QString caminho)
        : caminho_(std::move(caminho))
    {
        reler();
    }

    void reler()
    {
        tamanho_ = 0;
        const int ficheiro = ::open(QFile::encodeName(caminho_).constData(), O_RDONLY | O_CLOEXEC);
        if (ficheiro < 0) {
            return;
        }
        ssize_t lido = 0;
        while ((lido = ::read(ficheiro, pagina_.dados() + tamanho_, pagina_.tamanho() - tamanho_)) > 0) {
            tamanho_ += static_cast<std::size_t>(lido);
        }
        ::close(ficheiro);
    }

    // Every value of "chave" in the log, in order.
    QList<QByteArrayView> valores(QByteArrayView chave) const
    {
        QList<QByteArrayView> encontrados;
        const QByteArrayView texto(pagina_.dados(), static_cast<qsizetype>(tamanho_));
        const QByteArray procurado = '"' + chave.toByteArray() + "\": \"";
        for (qsizetype i = texto.indexOf(procurado); i >= 0; i = texto.indexOf(procurado, i + 1)) {
            const qsizetype inicio = i + procurado.size();
            const qsizetype fim = texto.indexOf('"', inicio);
            if (fim > inicio) {
                encontrados << texto.sliced(inicio, fim - inicio);
            }
        }
        return encontrados;
    }

    const teste::Pagina& pagina() const { return pagina_; }

private:
    QString caminho_;
    teste::Pagina pagina_ { 1 << 20 };
    std::size_t tamanho_ = 0;
};

// The secrets an OAuth account's sign-in and batch handle, each as the wire and
// the JSON carry it (UTF-8) and as a QString holds it (UTF-16), copied into a
// page of their own.
class Segredos {
public:
    // False for an empty secret, which the log did not hold.
    [[nodiscard]] bool juntar(const char* nome, QByteArrayView utf8)
    {
        if (utf8.isEmpty()) {
            return false;
        }
        char* bytes = reservar(static_cast<std::size_t>(utf8.size()));
        std::memcpy(bytes, utf8.data(), static_cast<std::size_t>(utf8.size()));
        char* largo = reservar(2 * static_cast<std::size_t>(utf8.size()));
        for (qsizetype i = 0; i < utf8.size(); ++i) {
            const char16_t c = static_cast<unsigned char>(utf8[i]);
            std::memcpy(largo + 2 * i, &c, 2);
        }
        agulhas_.append({ nome, QByteArrayView(bytes, utf8.size()), QByteArrayView(largo, 2 * utf8.size()) });
        return true;
    }

    // `nome` as it goes inside the base64 of an XOAUTH2 line: `antes`, the
    // secret, `depois`.
    void juntar_em_base64(const char* nome, QByteArrayView antes, QByteArrayView segredo, QByteArrayView depois)
    {
        const std::size_t n = static_cast<std::size_t>(antes.size() + segredo.size() + depois.size());
        char* claro = reservar(n);
        std::memcpy(claro, antes.data(), static_cast<std::size_t>(antes.size()));
        std::memcpy(claro + antes.size(), segredo.data(), static_cast<std::size_t>(segredo.size()));
        std::memcpy(claro + antes.size() + segredo.size(), depois.data(), static_cast<std::size_t>(depois.size()));
        char* codificado = reservar(4 * (n / 3 + 1));
        const auto tamanho = static_cast<qsizetype>(teste::base64(claro, n, codificado));
        agulhas_.append({ nome, QByteArrayView(codificado, tamanho), {} });
    }

    // "nome UTF-8 UTF-16" with the copies found of each, one secret a line, and
    // after them where the copies are.
    std::pair<QString, QString> copias(const QList<const teste::Pagina*>& tambem_nossas) const
    {
        QList<QByteArrayView> procurados;
        for (const Agulha& agulha : agulhas_) {
            procurados << agulha.utf8 << (agulha.utf16.isEmpty() ? agulha.utf8 : agulha.utf16);
        }
        QList<const teste::Pagina*> excluidas = tambem_nossas;
        excluidas << &pagina_;
        const QList<QStringList> achados = teste::localizar(procurados, excluidas);
        QString contagem;
        QString onde;
        for (qsizetype i = 0; i < agulhas_.size(); ++i) {
            const QStringList& em_utf8 = achados[2 * i];
            const QStringList& em_utf16 = agulhas_[i].utf16.isEmpty() ? QStringList() : achados[2 * i + 1];
            contagem += QStringLiteral("%1 %2 %3\n")
                            .arg(QLatin1String(agulhas_[i].nome))
                            .arg(em_utf8.size())
                            .arg(em_utf16.size());
            for (const QString& lugar : em_utf8 + em_utf16) {
                onde += QLatin1String(agulhas_[i].nome) + u' ' + lugar + u'\n';
            }
        }
        return { contagem, onde };
    }

    // What copias() finds when the program holds no copy but `guardados`'
    // UTF-16 one each.
    QString esperado(const QStringList& guardados = {}) const
    {
        QString contagem;
        for (const Agulha& agulha : agulhas_) {
            const bool guardado = guardados.contains(QLatin1String(agulha.nome));
            contagem += QStringLiteral("%1 0 %2\n").arg(QLatin1String(agulha.nome)).arg(guardado ? 1 : 0);
        }
        return contagem;
    }

private:
    struct Agulha {
        const char* nome;
        QByteArrayView utf8;
        QByteArrayView utf16;
    };

    char* reservar(std::size_t n)
    {
        char* livre = pagina_.dados() + usado_;
        usado_ += n;
        return livre;
    }

    teste::Pagina pagina_ { 1 << 16 };
    std::size_t usado_ = 0;
    QList<Agulha> agulhas_;
};

// What the event loop still has to end: replies and sessions deleted later,
// the network thread's last work.
void esvaziar_eventos()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(50);
    }
}

#define QCOMPARE_COPIAS(segredos, excluidas, esperado)                                                                 \
    do {                                                                                                               \
        const auto [contagem, onde] = (segredos).copias(excluidas);                                                    \
        QVERIFY2(contagem == (esperado), qPrintable(contagem + QStringLiteral("esperado:\n") + (esperado) + onde));    \
    } while (false)

const QString login_oauth = QStringLiteral("rh@empresa.pt");

} // namespace

class TesteSenhaEmMemoria : public teste::TesteSmtp {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        TesteSmtp::initTestCase();
        // A payslip's usual size: the message goes out in many writes.
        teste::escrever_ficheiro(QStringLiteral("recibo.pdf"), "%PDF-1.4\n" + QByteArray(200 * 1024, 'p'));
    }

    // Qt shares buffers between copies: wiping through data() would detach,
    // wipe a fresh copy and leave the shared bytes as they were.
    void apagar_atravessa_a_partilha()
    {
        QString texto = QString::fromLatin1("partilhado");
        const QString copia = texto;
        apagar_segredo(texto);
        QVERIFY(texto.isEmpty());
        QCOMPARE(copia, QString(copia.size(), QChar(0)));

        QByteArray bytes("partilhado");
        const QByteArray copia_bytes = bytes;
        apagar_segredo(bytes);
        QVERIFY(bytes.isEmpty());
        QCOMPARE(copia_bytes, QByteArray(copia_bytes.size(), '\0'));

        // A literal's bytes are read-only: left alone, not written to.
        QString literal = QStringLiteral("literal");
        apagar_segredo(literal);
        QVERIFY(literal.isEmpty());
        QCOMPARE(QStringLiteral("literal"), QString::fromLatin1("literal"));
    }

    void nenhuma_copia_depois_do_envio_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("mecanismos");
        QTest::addColumn<QJsonObject>("respostas");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("465 PLAIN") << true << "PLAIN" << QJsonObject {} << "Enviado";
        QTest::newRow("465 LOGIN") << true << "LOGIN" << QJsonObject {} << "Enviado";
        QTest::newRow("587 PLAIN") << false << "PLAIN" << QJsonObject {} << "Enviado";
        // The credentials went out, and the session ended without the message.
        QTest::newRow("465 PLAIN, remetente recusado")
            << true << "PLAIN" << QJsonObject { { "MAIL", "550 5.7.1 não" } }
            << "Remetente rejeitado (SMTPSenderRefused): 550 5.7.1 não (rh@empresa.pt)";
        QTest::newRow("465 LOGIN, senha recusada") << true << "LOGIN" << QJsonObject { { "AUTH", "535 5.7.8 não" } }
                                                   << "Autenticação falhou (SMTPAuthenticationError): 535 5.7.8 não";
    }

    void nenhuma_copia_depois_do_envio()
    {
        QFETCH(bool, tls);
        QFETCH(QString, mecanismos);
        QFETCH(QJsonObject, respostas);
        QFETCH(QString, esperado);
        respostas.insert("EHLO_TLS", "250-roteiro\n250 AUTH " + mecanismos);
        const auto roteiro = teste::roteiro_no_modo(*ca_, tls, respostas);
        QVERIFY(roteiro->pronto());

        // A fresh random password, so that no literal in the program or the
        // test matches it; one non-ASCII letter makes its UTF-8 and UTF-16
        // forms differ from a plain widening. The needles live outside the heap.
        constexpr int tamanho = 24;
        const teste::Pagina agulhas(4096);
        char* utf8 = agulhas.dados();
        char* utf16 = agulhas.dados() + 1024;
        char* em_base64 = agulhas.dados() + 2048;
        QString senha;
        senha.reserve(tamanho);
        size_t n8 = 0;
        for (int i = 0; i < tamanho; ++i) {
            const char16_t c = i == tamanho / 2 ? u'é' : char16_t(u'a' + QRandomGenerator::global()->bounded(26));
            senha.append(QChar(c));
            if (c < 0x80) {
                utf8[n8++] = static_cast<char>(c);
            } else {
                utf8[n8++] = static_cast<char>(0xC0 | (c >> 6));
                utf8[n8++] = static_cast<char>(0x80 | (c & 0x3F));
            }
            std::memcpy(utf16 + 2 * i, &c, 2);
        }

        // The AUTH lines carry it in base64: alone for LOGIN, and for PLAIN
        // after "\0rh@empresa.pt\0", whose 15 bytes keep it on the same
        // three-byte grid, so the same text.
        const size_t n64 = teste::base64(utf8, n8, em_base64);

        Config config = Config::object();
        config[chaves::email_remetente] = "rh@empresa.pt";
        config[chaves::servidor] = "127.0.0.1";
        config[chaves::porta] = std::to_string(roteiro->porta());
        config[chaves::senha_encriptada] = encriptar_senha(senha).token.toStdString();
        apagar(senha);
        senha.clear();

        const ResultadoEnvio r = enviar_email_universal(config, QStringLiteral("ana@exemplo.pt"),
            QStringLiteral("recibo.pdf"), QStringLiteral("5"), QStringLiteral("2026"), {}, {});
        QCOMPARE(r.mensagem, esperado);

        const QList<QStringList> achados
            = teste::localizar({ QByteArrayView(utf8, static_cast<qsizetype>(n8)), QByteArrayView(utf16, 2 * tamanho),
                                   QByteArrayView(em_base64, static_cast<qsizetype>(n64)) },
                { &agulhas });
        for (const QStringList& lista : achados) {
            QVERIFY2(lista.isEmpty(), qPrintable(lista.join(u'\n')));
        }

        // The zeros that cover the AUTH line in the socket's buffer never go
        // out. Read only now: the record holds the AUTH lines. The scan took
        // long enough for the server to have logged what reached it.
        for (const teste::Registo& registo : roteiro->recebido()) {
            QVERIFY2(!registo.linha.contains(QChar(0)), "zeros reached the server");
        }
    }

    void tokens_oauth_data()
    {
        QTest::addColumn<bool>("google");
        // Google: its client secret, the refresh token kept. Microsoft: a new
        // refresh token on every renewal, stored in place of the old one.
        QTest::newRow("Google") << true;
        QTest::newRow("Microsoft") << false;
    }

    void tokens_oauth()
    {
        QFETCH(bool, google);
        teste::repor_parametros_oauth();
        teste::ServidorOAuth servidor(*ca_, { { "aleatorio", true }, { "rodar", !google } });
        QVERIFY(servidor.valido());
        RegistoOAuth registo(servidor.caminho_registo());
        const QList<const teste::Pagina*> nossas { &registo.pagina() };
        Segredos segredos;
        const QByteArrayView segredo_cliente = registo.valores("segredo_cliente").value(0);
        QVERIFY(!segredo_cliente.isEmpty());
        if (google) {
            QVERIFY(segredos.juntar("segredo", segredo_cliente));
        }

        // The sign-in, its refresh token received as the settings dialog
        // receives it: one string of the receiver's, which the program keeps
        // until the dialog saves.
        const oauth::Conta conta { google ? oauth::Fornecedor::Google : oauth::Fornecedor::Microsoft,
            teste::id_cliente_teste, {} };
        QString renovacao;
        {
            auto sessao
                = std::make_unique<oauth::InicioSessao>(conta, login_oauth, std::function<bool(const QUrl&)> {});
            if (google) {
                sessao->usar_segredo_cliente(QString::fromLatin1(segredo_cliente));
            }
            QString falha;
            bool fim = false;
            connect(sessao.get(), &oauth::InicioSessao::concluida, this, [&](const oauth::Tokens& tokens) {
                renovacao = tokens.renovacao;
                fim = true;
            });
            connect(sessao.get(), &oauth::InicioSessao::falhou, this, [&](const QString& motivo) {
                falha = motivo;
                fim = true;
            });
            sessao->iniciar();
            QVERIFY(QTest::qWaitFor([&] { return fim; }, 30000));
            QCOMPARE(falha, QString());
        }
        esvaziar_eventos();
        registo.reler();
        QVERIFY(segredos.juntar("verificador", registo.valores("code_verifier").value(0)));
        QVERIFY(segredos.juntar("acesso", registo.valores("access_token").value(0)));
        QVERIFY(segredos.juntar("renovacao", registo.valores("refresh_token").value(0)));
        QCOMPARE_COPIAS(segredos, nossas, segredos.esperado({ QStringLiteral("renovacao") }));

        // Saved as the dialog saves it: encrypted, the clear text wiped.
        const auto roteiro = teste::roteiro_no_modo(*ca_, true, { { "EHLO_TLS", "250-roteiro\n250 AUTH XOAUTH2" } },
            { { "xoauth2", QJsonObject { { "utilizador", login_oauth }, { "token", "*" } } } });
        QVERIFY(roteiro->pronto());
        Config config = Config::object();
        config[chaves::email_remetente] = login_oauth.toStdString();
        config[chaves::utilizador_smtp] = login_oauth.toStdString();
        config[chaves::servidor] = "127.0.0.1";
        config[chaves::porta] = std::to_string(roteiro->porta());
        config[chaves::autenticacao] = oauth::nome_no_ficheiro(conta.fornecedor).toStdString();
        config[chaves::id_cliente_oauth] = teste::id_cliente_teste.toStdString();
        config[chaves::token_renovacao_encriptado] = encriptar_senha(renovacao).token.toStdString();
        apagar(renovacao);
        renovacao.clear();
        if (google) {
            QString segredo = QString::fromLatin1(segredo_cliente);
            config[chaves::segredo_cliente_oauth_encriptado] = encriptar_senha(segredo).token.toStdString();
            apagar(segredo);
        }
        QVERIFY(!guardar_config(config));
        QCOMPARE_COPIAS(segredos, nossas, segredos.esperado());

        // A batch of one payslip: the access token renewed, the login checked,
        // the message sent with XOAUTH2.
        {
            MotorEnvio motor(Lote { { QStringLiteral("recibo.pdf") }, config, QStringLiteral("5"),
                QStringLiteral("2026"), QStringLiteral("ana@exemplo.pt") });
            int enviados = -1;
            connect(&motor, &MotorEnvio::terminado, this, [&](const Resumo& resumo) { enviados = resumo.enviados; });
            motor.correr();
            QCOMPARE(enviados, 1);
        }
        esvaziar_eventos();
        registo.reler();
        const QByteArrayView acesso_do_lote = registo.valores("access_token").value(1);
        QVERIFY(segredos.juntar("acesso do lote", acesso_do_lote));
        segredos.juntar_em_base64(
            "XOAUTH2", QByteArray("user=" + login_oauth.toLatin1() + "\001auth=Bearer "), acesso_do_lote, "\001\001");
        if (!google) {
            QVERIFY(segredos.juntar("renovacao rodada", registo.valores("refresh_token").value(2)));
        }
        QCOMPARE_COPIAS(segredos, nossas, segredos.esperado());
    }
};

TALONIX_TEST_MAIN_CORE(TesteSenhaEmMemoria)
#include "tst_senha_em_memoria.moc"
