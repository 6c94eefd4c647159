// After a delivery no copy of the password is left anywhere in this process's
// memory, as text or in the base64 of the AUTH lines: every copy is wiped
// before its memory goes back to the heap, the socket's own write buffer
// included. The scan reads every
// readable mapping through /proc/self/mem, freed heap included (AddressSanitizer
// keeps freed blocks in quarantine, unwiped, which makes a forgotten copy
// certain to show).
#include "apoio_smtp.h"
#include "mail/envio.h"
#include "mail/sigilo.h"
#include "mail/smtp.h"
#include "settings/chaves.h"
#include "settings/senha.h"
#include "support/apoio.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

using namespace talonix;

namespace {

// Memory of our own outside the heap, whose matches do not count: the needles
// and the buffer the scan reads into would otherwise find themselves.
class Pagina {
public:
    explicit Pagina(size_t tamanho)
        : tamanho_(tamanho)
        , dados_(static_cast<char*>(mmap(nullptr, tamanho, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
    {
    }
    ~Pagina() { munmap(dados_, tamanho_); }
    Pagina(const Pagina&) = delete;
    Pagina& operator=(const Pagina&) = delete;

    char* dados() const { return dados_; }
    bool contem(quintptr endereco) const
    {
        const auto inicio = reinterpret_cast<quintptr>(dados_);
        return endereco >= inicio && endereco < inicio + tamanho_;
    }

private:
    size_t tamanho_;
    char* dados_;
};

// Mappings larger than this are AddressSanitizer's shadow memory (terabytes
// reserved, nothing of ours inside).
constexpr quintptr maior_mapeamento = quintptr(1) << 32;

// Where each needle occurs in this process's readable memory, as
// "address mapping" lines.
QStringList procurar(const QList<QByteArrayView>& agulhas, const QList<const Pagina*>& excluidas)
{
    QFile mapas(QStringLiteral("/proc/self/maps"));
    if (!mapas.open(QIODevice::ReadOnly)) {
        return { QStringLiteral("/proc/self/maps ilegível") };
    }
    const QList<QByteArray> linhas = mapas.readAll().split('\n');
    const int memoria = open("/proc/self/mem", O_RDONLY);
    if (memoria < 0) {
        return { QStringLiteral("/proc/self/mem ilegível") };
    }
    constexpr size_t bloco = 1 << 20;
    const Pagina leitura(bloco + 4096);
    QStringList achados;
    for (const QByteArray& linha : linhas) {
        const QList<QByteArray> campos = linha.simplified().split(' ');
        if (campos.size() < 5 || !campos[1].startsWith('r')) {
            continue;
        }
        const QList<QByteArray> limites = campos[0].split('-');
        const quintptr inicio = limites.value(0).toULongLong(nullptr, 16);
        const quintptr fim = limites.value(1).toULongLong(nullptr, 16);
        if (fim - inicio > maior_mapeamento) {
            continue;
        }
        // Consecutive blocks overlap so that a needle across a border is found.
        constexpr size_t sobreposicao = 256;
        for (quintptr posicao = inicio; posicao < fim; posicao += bloco) {
            const size_t pedido = std::min<size_t>(bloco + sobreposicao, fim - posicao);
            const ssize_t lido = pread(memoria, leitura.dados(), pedido, static_cast<off_t>(posicao));
            if (lido <= 0) {
                break;
            }
            for (const QByteArrayView agulha : agulhas) {
                const char* de = leitura.dados();
                const char* ate = de + lido;
                while (const void* achado = memmem(de, static_cast<size_t>(ate - de), agulha.data(), agulha.size())) {
                    const char* a = static_cast<const char*>(achado);
                    const quintptr endereco = posicao + static_cast<quintptr>(a - leitura.dados());
                    const bool nossa = leitura.contem(endereco)
                        || std::any_of(
                            excluidas.begin(), excluidas.end(), [&](const Pagina* p) { return p->contem(endereco); });
                    if (!nossa) {
                        achados << QStringLiteral("%1 %2")
                                       .arg(endereco, 0, 16)
                                       .arg(QString::fromLatin1(campos.mid(5).join(' ')));
                    }
                    de = a + 1;
                }
            }
        }
    }
    close(memoria);
    achados.removeDuplicates();
    return achados;
}

// Standard base64 of `n` bytes at `de`, written at `para`; returns its length.
// Done by hand so that no heap buffer holds the password's encoding.
size_t base64(const char* de, size_t n, char* para)
{
    static constexpr char alfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t escrito = 0;
    for (size_t i = 0; i < n; i += 3) {
        const size_t k = std::min<size_t>(3, n - i);
        quint32 grupo = 0;
        for (size_t j = 0; j < 3; ++j) {
            grupo = (grupo << 8) | (j < k ? static_cast<unsigned char>(de[i + j]) : 0U);
        }
        for (size_t j = 0; j < 4; ++j) {
            para[escrito++] = j <= k ? alfabeto[(grupo >> (18 - 6 * j)) & 0x3F] : '=';
        }
    }
    return escrito;
}

void apagar(QString& texto)
{
    volatile char16_t* p = reinterpret_cast<char16_t*>(texto.data());
    for (qsizetype i = 0; i < texto.size(); ++i) {
        p[i] = 0;
    }
}

} // namespace

class TesteSenhaEmMemoria : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<teste::AutoridadeTeste> ca_;

private Q_SLOTS:
    void initTestCase()
    {
        ca_ = std::make_unique<teste::AutoridadeTeste>(QDir::currentPath());
        QVERIFY(ca_->valida());
        ca_->confiar();
        // A payslip's usual size: the message goes out in many writes.
        teste::escrever_ficheiro(QStringLiteral("recibo.pdf"), "%PDF-1.4\n" + QByteArray(200 * 1024, 'p'));
        smtp::parametros().tempo_limite_ms = teste::tempo_limite_testes_ms;
    }

    void cleanup() { teste::repor_parametros_smtp(); }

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
        const Pagina agulhas(4096);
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
        const size_t n64 = base64(utf8, n8, em_base64);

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

        const QStringList achados
            = procurar({ QByteArrayView(utf8, static_cast<qsizetype>(n8)), QByteArrayView(utf16, 2 * tamanho),
                           QByteArrayView(em_base64, static_cast<qsizetype>(n64)) },
                { &agulhas });
        QVERIFY2(achados.isEmpty(), qPrintable(achados.join(u'\n')));

        // The zeros that cover the AUTH line in the socket's buffer never go
        // out. Read only now: the record holds the AUTH lines. The scan took
        // long enough for the server to have logged what reached it.
        for (const teste::Registo& registo : roteiro->recebido()) {
            QVERIFY2(!registo.linha.contains(QChar(0)), "zeros reached the server");
        }
    }
};

TALONIX_TEST_MAIN_CORE(TesteSenhaEmMemoria)
#include "tst_senha_em_memoria.moc"
