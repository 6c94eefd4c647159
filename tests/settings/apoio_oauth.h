#pragma once

#include "mail/apoio_smtp.h"
#include "settings/oauth.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

#include <memory>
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

private:
    std::unique_ptr<ProcessoServidor> processo_;
    std::vector<std::unique_ptr<QProcess>> navegadores_;
    QString ca_;
    QString registo_;
    int porta_ = 0;
};

// oauth::parametros() as the tests start from: the providers' endpoints, short
// time-outs, no browser.
void repor_parametros_oauth();

} // namespace talonix::teste
