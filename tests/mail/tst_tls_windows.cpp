// Windows: the authorities a delivery trusts are those in Windows' own root store,
// which is where an administrator puts a company's own authority.
#include "apoio_smtp.h"
#include "mail/smtp.h"
#include "support/apoio.h"

#include <QDir>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtTest>

#include <windows.h>

#include <wincrypt.h>

using namespace talonix;

namespace {

// On Windows, a program that adds to the user's root store makes Windows ask the
// user first; Wine does not ask.
bool sob_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A certificate in the current user's root store for the object's lifetime.
class NoArquivoRaiz {
public:
    explicit NoArquivoRaiz(const QSslCertificate& certificado)
        : arquivo_(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root"))
    {
        const QByteArray der = certificado.toDer();
        if (arquivo_ != nullptr) {
            CertAddEncodedCertificateToStore(arquivo_, X509_ASN_ENCODING,
                reinterpret_cast<const BYTE*>(der.constData()), static_cast<DWORD>(der.size()),
                CERT_STORE_ADD_REPLACE_EXISTING, &contexto_);
        }
    }
    ~NoArquivoRaiz()
    {
        if (contexto_ != nullptr) {
            CertDeleteCertificateFromStore(contexto_);
        }
        if (arquivo_ != nullptr) {
            CertCloseStore(arquivo_, 0);
        }
    }
    NoArquivoRaiz(const NoArquivoRaiz&) = delete;
    NoArquivoRaiz& operator=(const NoArquivoRaiz&) = delete;

    bool adicionado() const { return contexto_ != nullptr; }

private:
    HCERTSTORE arquivo_;
    PCCERT_CONTEXT contexto_ = nullptr;
};

} // namespace

class TesteTlsWindows : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { teste::repor_parametros_smtp(); }

    // Unlike the other delivery tests, nothing here adds the test authority to Qt's
    // configuration: only Windows' store can make it trusted.
    void autoridade_da_empresa_no_arquivo_raiz()
    {
        if (!sob_wine()) {
            QSKIP("Adding to the root store makes Windows ask the user; this test runs under Wine");
        }
        const teste::AutoridadeTeste ca(QDir::currentPath());
        QVERIFY(ca.valida());
        const QSslCertificate certificado = QSslCertificate::fromPath(ca.ca()).value(0);
        QVERIFY(!QSslConfiguration::systemCaCertificates().contains(certificado));
        const QString caixa = QDir::current().filePath(QStringLiteral("caixa"));
        QVERIFY(QDir().mkpath(caixa));
        teste::ProcessoServidor servidor(QStringLiteral("mail/servidor_aiosmtpd.py"),
            { QStringLiteral("tls"), ca.certificado(), ca.chave(), caixa, QStringLiteral("joao:pw") });
        const int porta = servidor.anuncio()[QStringLiteral("porta")].toInt();
        QVERIFY2(porta > 0, servidor.erros().constData());
        smtp::parametros().porta_smtps = porta;

        const NoArquivoRaiz raiz(certificado);
        QVERIFY(raiz.adicionado());
        QVERIFY(QSslConfiguration::systemCaCertificates().contains(certificado));
        const auto falha = smtp::entregar(QStringLiteral("127.0.0.1"), QString::number(porta), QStringLiteral("joao"),
            QStringLiteral("pw"), QStringLiteral("rh@empresa.pt"), QStringLiteral("ana@exemplo.pt"),
            { "Subject: x\r\n\r\nx\r\n", {} });
        QVERIFY2(!falha, falha ? qPrintable(smtp::texto_da_falha(*falha)) : "");
        QVERIFY(QFile::exists(caixa + QStringLiteral("/1.eml")));
    }
};

TALONIX_TEST_MAIN_CORE(TesteTlsWindows)
#include "tst_tls_windows.moc"
