// GMime pulls in glib, which must come before any Qt header; this file has none.
#include <gmime/gmime.h>

#include "mail/mime.h"

#include "mail/campos.h"

#include <memory>

namespace talonix::mime {
namespace {

struct Unref {
    void operator()(gpointer objeto) const { g_object_unref(objeto); }
};
template <class T> using Ref = std::unique_ptr<T, Unref>;

struct LibertarOpcoes {
    void operator()(GMimeFormatOptions* opcoes) const { g_mime_format_options_free(opcoes); }
};
using Opcoes = std::unique_ptr<GMimeFormatOptions, LibertarOpcoes>;

struct LibertarTexto {
    void operator()(char* texto) const { g_free(texto); }
};
using TextoG = std::unique_ptr<char, LibertarTexto>;

// Every GMime node derives from GMimeObject as its first member; the checked
// cast macros are C-style casts, which this code base does not allow.
template <class T> GMimeObject* objeto(T* no) { return reinterpret_cast<GMimeObject*>(no); }

// g_mime_init must run once before any other call; GMime then stays up for the
// life of the process. A function-local static makes this thread-safe.
void iniciar_gmime()
{
    static const bool iniciado = [] {
        g_mime_init();
        return true;
    }();
    static_cast<void>(iniciado);
}

// Left unset, GMime picks the smallest charset that fits each encoded word or
// parameter (often ISO-8859-1); one charset for every word is simpler to read.
constexpr const char* UTF8 = "utf-8";

// Writes `valor` (what follows the colon, line end included) into the field
// as it stands: GMime then writes it unchanged.
void valor_bruto(GMimeObject* obj, const char* nome, const std::string& valor)
{
    GMimeHeader* cabecalho = g_mime_header_list_get_header(g_mime_object_get_header_list(obj), nome);
    g_mime_header_set_raw_value(cabecalho, valor.c_str());
}

Ref<GMimeDataWrapper> conteudo_de(std::string_view bytes)
{
    Ref<GMimeStream> fluxo(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    return Ref<GMimeDataWrapper>(g_mime_data_wrapper_new_with_stream(fluxo.get(), GMIME_CONTENT_ENCODING_DEFAULT));
}

Ref<GMimePart> parte_texto(const std::string& corpo)
{
    Ref<GMimePart> parte(g_mime_part_new_with_type("text", "plain"));
    g_mime_object_set_content_type_parameter(objeto(parte.get()), "charset", UTF8);
    g_mime_part_set_content(parte.get(), conteudo_de(corpo).get());
    // 7bit when the text allows it; otherwise quoted-printable or base64, which
    // carry the UTF-8 bytes and the CR LF line ends through any server.
    g_mime_object_encode(objeto(parte.get()), GMIME_ENCODING_CONSTRAINT_7BIT);
    return parte;
}

Ref<GMimePart> parte_anexo(const std::string& nome, std::string_view bytes)
{
    Ref<GMimePart> parte(g_mime_part_new_with_type("application", "pdf"));
    GMimeObject* obj = objeto(parte.get());
    g_mime_object_set_disposition(obj, GMIME_DISPOSITION_ATTACHMENT);
    g_mime_object_set_content_disposition_parameter(obj, "filename", nome.c_str());
    g_mime_part_set_content_encoding(parte.get(), GMIME_CONTENT_ENCODING_BASE64);
    g_mime_part_set_content(parte.get(), conteudo_de(bytes).get());
    valor_bruto(obj, "Content-Disposition", valor_anexo(nome));
    return parte;
}

void juntar_endereco(InternetAddressList* lista, const std::string& nome, const std::string& endereco)
{
    Ref<InternetAddress> caixa(internet_address_mailbox_new(nome.empty() ? nullptr : nome.c_str(), endereco.c_str()));
    internet_address_set_charset(caixa.get(), UTF8);
    internet_address_list_add(lista, caixa.get());
}

// The address alone as GMime writes it in an ASCII header.
std::string endereco_ascii(const std::string& endereco, GMimeFormatOptions* opcoes)
{
    Ref<InternetAddress> caixa(internet_address_mailbox_new(nullptr, endereco.c_str()));
    const TextoG texto(internet_address_to_string(caixa.get(), opcoes, TRUE));
    return texto.get();
}

// From and Reply-To: GMime writes a bare address; a display name is ours.
void remetente(GMimeMessage* mensagem, const char* campo, const std::string& nome, const std::string& endereco,
    bool utf8, GMimeFormatOptions* opcoes)
{
    GMimeObject* obj = objeto(mensagem);
    if (!nome.empty()) {
        valor_bruto(obj, campo, valor_caixa(campo, nome, utf8 ? endereco : endereco_ascii(endereco, opcoes), utf8));
    } else if (utf8) {
        valor_bruto(obj, campo, " " + endereco + "\r\n");
    }
}

// The fields of our users' text. With `utf8` they go as raw UTF-8 (RFC 6532),
// addresses included: an address whose local part is not ASCII has no
// encoded form at all, and GMime would write a domain in its ASCII form.
void cabecalhos(GMimeMessage* mensagem, const Conteudo& c, bool utf8, GMimeFormatOptions* opcoes)
{
    remetente(mensagem, "From", c.nome_remetente, c.email_remetente, utf8, opcoes);
    if (utf8) {
        valor_bruto(objeto(mensagem), "To", " " + c.destinatario + "\r\n");
    }
    valor_bruto(objeto(mensagem), "Subject", valor_texto("Subject", c.assunto, utf8));
    remetente(mensagem, "Reply-To", c.nome_remetente, c.email_remetente, utf8, opcoes);
}

Ref<GMimeMessage> construir(const Conteudo& c, GMimeFormatOptions* opcoes)
{
    // Without "pretty headers" GMime writes the fields in the order they are set.
    Ref<GMimeMessage> mensagem(g_mime_message_new(FALSE));
    juntar_endereco(g_mime_message_get_from(mensagem.get()), c.nome_remetente, c.email_remetente);
    juntar_endereco(g_mime_message_get_to(mensagem.get()), {}, c.destinatario);
    g_mime_message_set_subject(mensagem.get(), c.assunto.c_str(), UTF8);
    juntar_endereco(g_mime_message_get_reply_to(mensagem.get()), c.nome_remetente, c.email_remetente);
    cabecalhos(mensagem.get(), c, false, opcoes);
    g_mime_object_append_header(objeto(mensagem.get()), "Date", c.data.c_str(), nullptr);
    g_mime_object_append_header(objeto(mensagem.get()), "Message-ID", c.id_mensagem.c_str(), nullptr);

    Ref<GMimeMultipart> mista(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mista.get(), objeto(parte_texto(c.corpo).get()));
    g_mime_multipart_add(mista.get(), objeto(parte_anexo(c.nome_anexo, c.anexo).get()));
    // Also adds "MIME-Version: 1.0" after the fields above.
    g_mime_message_set_mime_part(mensagem.get(), objeto(mista.get()));
    return mensagem;
}

std::string escrever(GMimeObject* obj, GMimeFormatOptions* opcoes)
{
    Ref<GMimeStream> fluxo(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(obj, opcoes, fluxo.get());
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(reinterpret_cast<GMimeStreamMem*>(fluxo.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

} // namespace

Montagem montar(const Conteudo& conteudo, bool com_utf8)
{
    iniciar_gmime();
    Opcoes opcoes(g_mime_format_options_new());
    g_mime_format_options_set_newline_format(opcoes.get(), GMIME_NEWLINE_FORMAT_DOS);

    const Ref<GMimeMessage> mensagem = construir(conteudo, opcoes.get());
    Montagem montagem { escrever(objeto(mensagem.get()), opcoes.get()), std::nullopt };
    if (com_utf8) {
        // Same message object, so the same boundary and body bytes.
        cabecalhos(mensagem.get(), conteudo, true, opcoes.get());
        montagem.utf8 = escrever(objeto(mensagem.get()), opcoes.get());
    }
    return montagem;
}

} // namespace talonix::mime
