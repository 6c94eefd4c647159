// GMime pulls in glib, which must come before any Qt header; this file has none.
#include <gmime/gmime.h>

#include "mail/mime.h"

#include <cstring>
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
    GMimeParamList* parametros = g_mime_content_disposition_get_parameters(g_mime_object_get_content_disposition(obj));
    g_mime_param_set_charset(g_mime_param_list_get_parameter(parametros, "filename"), UTF8);
    g_mime_part_set_content_encoding(parte.get(), GMIME_CONTENT_ENCODING_BASE64);
    g_mime_part_set_content(parte.get(), conteudo_de(bytes).get());
    return parte;
}

void juntar_endereco(InternetAddressList* lista, const std::string& nome, const std::string& endereco)
{
    Ref<InternetAddress> caixa(internet_address_mailbox_new(nome.empty() ? nullptr : nome.c_str(), endereco.c_str()));
    internet_address_set_charset(caixa.get(), UTF8);
    internet_address_list_add(lista, caixa.get());
}

// GMime's encoder drops white space at the end of the text (an empty
// {nome_func} at the end of the template leaves some), while the raw UTF-8
// form keeps it: it goes back after the encoded text, where readers keep it.
void espaco_final_do_assunto(GMimeMessage* mensagem, const std::string& assunto)
{
    const size_t fim = assunto.find_last_not_of(" \t") + 1;
    if (fim == assunto.size()) {
        return;
    }
    GMimeHeader* cabecalho = g_mime_header_list_get_header(g_mime_object_get_header_list(objeto(mensagem)), "Subject");
    std::string bruto = g_mime_header_get_raw_value(cabecalho);
    // The raw value ends with its line end.
    bruto.insert(bruto.ends_with('\n') ? bruto.size() - 1 : bruto.size(), assunto, fim);
    g_mime_header_set_raw_value(cabecalho, bruto.c_str());
}

Ref<GMimeMessage> construir(const Conteudo& c)
{
    // Without "pretty headers" GMime writes the fields in the order they are set.
    Ref<GMimeMessage> mensagem(g_mime_message_new(FALSE));
    juntar_endereco(g_mime_message_get_from(mensagem.get()), c.nome_remetente, c.email_remetente);
    juntar_endereco(g_mime_message_get_to(mensagem.get()), {}, c.destinatario);
    g_mime_message_set_subject(mensagem.get(), c.assunto.c_str(), UTF8);
    espaco_final_do_assunto(mensagem.get(), c.assunto);
    juntar_endereco(g_mime_message_get_reply_to(mensagem.get()), c.nome_remetente, c.email_remetente);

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

// Writes `valor` into the field as it stands, folded but not encoded: RFC 6532
// allows raw UTF-8 in header fields, and an address whose local part is not
// ASCII has no encoded form at all.
void valor_bruto(
    GMimeMessage* mensagem, GMimeFormatOptions* opcoes, const char* nome, const std::string& valor, bool estruturado)
{
    const std::string campo = std::string(nome) + ": " + valor;
    const TextoG dobrado(estruturado ? g_mime_utils_structured_header_fold(nullptr, opcoes, campo.c_str())
                                     : g_mime_utils_unstructured_header_fold(nullptr, opcoes, campo.c_str()));
    GMimeHeader* cabecalho = g_mime_header_list_get_header(g_mime_object_get_header_list(objeto(mensagem)), nome);
    // The raw value is what follows the colon, line end included.
    g_mime_header_set_raw_value(cabecalho, dobrado.get() + std::strlen(nome) + 1);
}

// GMime would write the domain of an address in its ASCII (punycode) form even
// unencoded; the envelope carries the address as typed, so the fields do too.
std::string caixa_bruta(const std::string& nome, const std::string& endereco)
{
    if (nome.empty()) {
        return endereco;
    }
    const TextoG citado(g_mime_utils_quote_string(nome.c_str()));
    return std::string(citado.get()) + " <" + endereco + ">";
}

void cabecalhos_utf8(GMimeMessage* mensagem, GMimeFormatOptions* opcoes, const Conteudo& c)
{
    const std::string remetente = caixa_bruta(c.nome_remetente, c.email_remetente);
    valor_bruto(mensagem, opcoes, "From", remetente, true);
    valor_bruto(mensagem, opcoes, "To", c.destinatario, true);
    valor_bruto(mensagem, opcoes, "Subject", c.assunto, false);
    valor_bruto(mensagem, opcoes, "Reply-To", remetente, true);
}

} // namespace

Montagem montar(const Conteudo& conteudo, bool com_utf8)
{
    iniciar_gmime();
    Opcoes opcoes(g_mime_format_options_new());
    g_mime_format_options_set_newline_format(opcoes.get(), GMIME_NEWLINE_FORMAT_DOS);
    g_mime_format_options_set_param_encoding_method(opcoes.get(), GMIME_PARAM_ENCODING_METHOD_RFC2231);

    const Ref<GMimeMessage> mensagem = construir(conteudo);
    Montagem montagem { escrever(objeto(mensagem.get()), opcoes.get()), std::nullopt };
    if (com_utf8) {
        // Same message object, so the same boundary and body bytes.
        cabecalhos_utf8(mensagem.get(), opcoes.get(), conteudo);
        montagem.utf8 = escrever(objeto(mensagem.get()), opcoes.get());
    }
    return montagem;
}

} // namespace talonix::mime
