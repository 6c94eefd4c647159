// Windows: the authorities a delivery trusts are those in Windows' own root store,
// which is where an administrator puts a company's own authority.
#include "mail/smtp.h"
#include "support/apoio.h"
#include "support/apoio_smtp.h"

#include <QDir>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtTest>

#include <windows.h>

#include <wincrypt.h>

#include <algorithm>

using namespace talonix;

namespace {

bool sob_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// The certificates of the root store as the certificate API lists them to any program.
QList<QByteArray> arquivo_raiz()
{
    QList<QByteArray> certificados;
    HCERTSTORE arquivo = CertOpenSystemStoreW(0, L"ROOT");
    if (arquivo == nullptr) {
        return certificados;
    }
    PCCERT_CONTEXT contexto = nullptr;
    while ((contexto = CertEnumCertificatesInStore(arquivo, contexto)) != nullptr) {
        certificados << QByteArray(
            reinterpret_cast<const char*>(contexto->pbCertEncoded), static_cast<qsizetype>(contexto->cbCertEncoded));
    }
    CertCloseStore(arquivo, 0);
    return certificados;
}

// A certificate in the computer's root store for the object's lifetime, as an
// administrator adds a company's authority (the user's own store would make Windows
// ask the user first).
class NoArquivoRaiz {
public:
    explicit NoArquivoRaiz(const QSslCertificate& certificado)
        : arquivo_(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"))
    {
        const QByteArray der = certificado.toDer();
        if (arquivo_ != nullptr
            && !CertAddEncodedCertificateToStore(arquivo_, X509_ASN_ENCODING,
                reinterpret_cast<const BYTE*>(der.constData()), static_cast<DWORD>(der.size()),
                CERT_STORE_ADD_REPLACE_EXISTING, &contexto_)) {
            contexto_ = nullptr;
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

    // What Qt trusts by default is the root store itself, not a folder of OpenSSL's.
    void autoridades_do_sistema_sao_as_do_arquivo_raiz()
    {
        QList<QByteArray> do_windows = arquivo_raiz();
        QVERIFY(!do_windows.isEmpty());
        QList<QByteArray> do_qt;
        for (const QSslCertificate& certificado : QSslConfiguration::systemCaCertificates()) {
            do_qt << certificado.toDer();
        }
        std::sort(do_windows.begin(), do_windows.end());
        std::sort(do_qt.begin(), do_qt.end());
        QCOMPARE(do_qt, do_windows);
    }

    // Unlike the other delivery tests, nothing here adds the test authority to Qt's
    // configuration: only Windows' store can make it trusted.
    void autoridade_da_empresa_no_arquivo_raiz()
    {
        if (sob_wine()) {
            QSKIP("Wine's root store lists the Linux system's authorities only, never one added through the "
                  "certificate API");
        }
        const teste::AutoridadeTeste ca(QDir::currentPath());
        QVERIFY(ca.valida());
        const QSslCertificate certificado = QSslCertificate::fromPath(ca.ca()).value(0);
        QVERIFY(!QSslConfiguration::systemCaCertificates().contains(certificado));
        const NoArquivoRaiz raiz(certificado);
        if (!raiz.adicionado()) {
            QSKIP("Only an administrator can add to the computer's root store");
        }
        const QString caixa = QDir::current().filePath(QStringLiteral("caixa"));
        QVERIFY(QDir().mkpath(caixa));
        teste::ProcessoServidor servidor(QStringLiteral("mail/servidor_aiosmtpd.py"),
            { QStringLiteral("tls"), ca.certificado(), ca.chave(), caixa, QStringLiteral("rh:segredo") });
        const int porta = servidor.anuncio()[QStringLiteral("porta")].toInt();
        QVERIFY2(porta > 0, servidor.erros().constData());
        smtp::parametros().porta_smtps = porta;

        QVERIFY(QSslConfiguration::systemCaCertificates().contains(certificado));
        QCOMPARE(teste::entregar_local(porta), std::nullopt);
        QVERIFY(QFile::exists(caixa + QStringLiteral("/1.eml")));
    }
};

TALONIX_TEST_MAIN_CORE(TesteTlsWindows)
#include "tst_tls_windows.moc"
