#pragma once

#include "settings/oauth.h"
#include "support/apoio_smtp.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace talonix::teste {

inline const QString id_cliente_teste = QStringLiteral("cliente-de-teste");

// The time-outs the sign-in tests run with: a browser that never comes back
// ends a test in seconds.
inline constexpr int espera_navegador_testes_ms = 4000;

// tests/settings/servidor_oauth.py with `cenario` (merged over a default that
// knows id_cliente_teste), the provider endpoints of oauth::parametros() pointed
// at it and the browser replaced by tests/settings/navegador.py. The
// destructor puts the parameters back.
class ServidorOAuth {
public:
    ServidorOAuth(const AutoridadeTeste& ca, const QJsonObject& cenario = {});
    ~ServidorOAuth();
    ServidorOAuth(const ServidorOAuth&) = delete;
    ServidorOAuth& operator=(const ServidorOAuth&) = delete;

    bool valido() const { return porta_ != 0; }
    int porta() const { return porta_; }

    // Every request the server received and every token response it gave,
    // in order.
    QList<QJsonObject> registo() const;
    // The requests of one kind: "autorizacao" or "token".
    QList<QJsonObject> pedidos(const QString& tipo) const;
    // The refresh token of the server's last token response; empty if none.
    QString ultima_renovacao() const;
    // What the last browser showed where it ended, once it has ended (within
    // 10 s); empty if no browser was opened.
    QByteArray pagina_do_navegador();
    // The file registo() reads, one JSON object a line.
    const QString& caminho_registo() const { return registo_; }

private:
    std::unique_ptr<ProcessoServidor> processo_;
    std::vector<std::unique_ptr<QProcess>> navegadores_;
    QString ca_;
    QString registo_;
    int porta_ = 0;
};

// How a sign-in ended: its tokens, or why it failed.
struct ResultadoSessao {
    std::optional<oauth::Tokens> tokens;
    QString falha;
};

// The test account's OAuth side with the provider named as in the settings
// file ("microsoft" or "google").
oauth::Conta conta(const QString& fornecedor, const QString& inquilino = {});

// A whole sign-in with oauth::parametros()' browser, waited for (30 s at most).
ResultadoSessao iniciar_sessao(const oauth::Conta& c, const QString& login = QStringLiteral("rh@empresa.pt"));

bool porta_aberta(int porta, const QString& anfitriao = QStringLiteral("127.0.0.1"));

// The loopback port of a redirect URI, or of the one in an authorization URL.
int porta_de_regresso(const QString& redirect_uri);
int porta_de_regresso(const QUrl& autorizacao);
// The state of an authorization URL.
QString estado_pedido(const QUrl& autorizacao);

// Sends `pedido` to the loopback port as a browser would and returns all the
// answer, without blocking the event loop the sign-in runs in.
QByteArray pedir_ao_regresso(int porta, const QByteArray& pedido);

// The browser: records every address it is asked to open, and opens it if `abre`.
void navegador_que_regista(QList<QUrl>& abertos, bool abre = true);

// The pages the loopback server answers with.
inline const QByteArray pagina_regresso = "Pode fechar esta janela e voltar ao Talonix.";
inline const QByteArray pagina_alheia
    = QStringLiteral("Esta resposta não pertence ao início de sessão em curso. Volte ao Talonix e tente de novo.")
          .toUtf8();

// oauth::parametros() as the tests start from: the providers' endpoints, short
// time-outs, no browser.
void repor_parametros_oauth();

// TesteSmtp for the sign-in tests: oauth::parametros() as they start from,
// once per program and again after each test.
class TesteOAuth : public TesteSmtp {
    Q_OBJECT

protected Q_SLOTS:
    void initTestCase();
    void cleanup();
};

} // namespace talonix::teste
