#pragma once

// The MIME builder behind compor_mensagem. It wraps GMime, whose glib headers
// cannot share a translation unit with Qt's, so this interface uses only the
// standard library. All text is UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace talonix::mime {

struct Conteudo {
    // Header values: the caller has already turned every CR and LF into a space.
    std::string nome_remetente; // empty: the From field is the bare address
    std::string email_remetente;
    std::string destinatario;
    std::string assunto;
    std::string nome_anexo;
    // The Date and Message-ID fields' values, as they are to be written.
    std::string data;
    std::string id_mensagem;
    // Text with CR LF line ends.
    std::string corpo;
    // The attachment's bytes; must outlive the call.
    std::string_view anexo;
};

struct Montagem {
    // Header fields in ASCII, non-ASCII text as encoded words.
    std::string ascii;
    // The same message with the header fields From, To, Subject and Reply-To as
    // raw UTF-8; present only when asked for.
    std::optional<std::string> utf8;
};

// Builds a multipart/mixed message (text/plain UTF-8 body, then the PDF as a
// base64 attachment) with CR LF line ends. Cannot fail.
Montagem montar(const Conteudo& conteudo, bool com_utf8);

} // namespace talonix::mime
