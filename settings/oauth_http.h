#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace talonix::oauth {

// An HTTP/1.1 answer as far as it has arrived.
struct RespostaHttp {
    enum class Estado { Incompleta, Completa, Invalida };
    Estado estado = Estado::Incompleta;
    int codigo = 0;
    // When complete: the body, its chunked coding undone, in a buffer of its
    // exact size for the caller to wipe.
    QByteArray corpo;
};

// `recebido`: every byte of the answer so far; `fechada`: the server closed
// the connection after them. Informational answers (1xx) are passed over.
RespostaHttp ler_resposta_http(QByteArrayView recebido, bool fechada);

} // namespace talonix::oauth
