#pragma once

// The header values that carry text of our users (the Subject, the sender's
// display name, the attachment's file name), written here rather than by
// GMime: its encoder leaves a "=?" of the text as it stands, where readers
// take it for the start of an encoded word, and can fold a line without the
// white space that keeps it in its field. Standard library only, as for
// mime.h. All text is UTF-8.
//
// Each function returns what follows the field's colon, folded with CR LF and
// a space, ending with CR LF: the form GMime takes as a header's raw value.

#include <string>
#include <string_view>

namespace talonix::mime {

// An unstructured field (`campo` is its name): the text as it stands when
// every reader takes it so, otherwise all of it as encoded words. With
// `utf8`, non-ASCII text may stand raw (RFC 6532).
std::string valor_texto(std::string_view campo, std::string_view texto, bool utf8);

// A mailbox with a display name: `nome` (not empty), then `endereco`, as it
// is to be written, in angle brackets.
std::string valor_caixa(std::string_view campo, std::string_view nome, std::string_view endereco, bool utf8);

// The attachment's Content-Disposition with its file name.
std::string valor_anexo(std::string_view nome_ficheiro);

} // namespace talonix::mime
