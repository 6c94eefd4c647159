// The message builder on any subject, sender's name and attachment name, as
// GMime's own parser reads the result back: the header fields are ours alone
// and in order, every header line belongs to a field, and the three texts
// come back exactly as they went in. The first byte of the input chooses the
// raw UTF-8 form as well (bit 0); the rest is subject, name and file name,
// one per line.
#include <gmime/gmime.h>

#include "exigir.h"
#include "mail/mime.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace talonix;
using talonix::fuzz::exigir;

namespace {

struct Unref {
    void operator()(gpointer objeto) const { g_object_unref(objeto); }
};
template <class T> using Ref = std::unique_ptr<T, Unref>;

struct LibertarTexto {
    void operator()(char* texto) const { g_free(texto); }
};

template <class T> GMimeObject* objeto(T* no) { return reinterpret_cast<GMimeObject*>(no); }

constexpr std::string_view remetente = "rh@empresa.pt";
constexpr std::string_view destinatario = "ana@exemplo.pt";
constexpr std::string_view pdf = "%PDF-1.4\r\n.\r\n%%EOF\r\n";

// What the builder's caller guarantees of a header value: UTF-8, with no CR,
// LF or NUL (each becomes a space).
std::string como_o_chamador(std::string_view bytes)
{
    std::string texto(bytes);
    for (char& c : texto) {
        if (c == '\r' || c == '\n' || c == '\0') {
            c = ' ';
        }
    }
    const std::unique_ptr<char, LibertarTexto> valido(
        g_utf8_make_valid(texto.data(), static_cast<gssize>(texto.size())));
    return valido.get();
}

// The sender's name is trimmed of white space, Unicode's included.
std::string aparado(const std::string& texto)
{
    const char* inicio = texto.c_str();
    const char* fim = inicio + texto.size();
    while (inicio < fim && g_unichar_isspace(g_utf8_get_char(inicio))) {
        inicio = g_utf8_next_char(inicio);
    }
    while (fim > inicio) {
        const char* anterior = g_utf8_prev_char(fim);
        if (!g_unichar_isspace(g_utf8_get_char(anterior))) {
            break;
        }
        fim = anterior;
    }
    return std::string(inicio, fim);
}

// A display name as GMime gives it keeps the line breaks of folding, which
// unfolding (RFC 5322 2.2.3) removes; the name sent had none.
std::string desdobrado(const char* nome)
{
    std::string texto = nome ? nome : "";
    std::erase_if(texto, [](char c) { return c == '\r' || c == '\n'; });
    return texto;
}

std::string_view ou_vazio(const char* texto) { return texto ? texto : ""; }

// Every line of the header block is the start of one of `campos`, in that
// order, or the continuation of the one before; none is over 998 octets and
// an ASCII block holds nothing else.
void verificar_linhas(std::string_view cabecalhos, const std::vector<std::string_view>& campos, bool ascii)
{
    std::size_t campo = 0;
    for (std::size_t inicio = 0; inicio < cabecalhos.size();) {
        const std::size_t fim = cabecalhos.find("\r\n", inicio);
        exigir(fim != std::string_view::npos);
        const std::string_view linha = cabecalhos.substr(inicio, fim - inicio);
        exigir(!linha.empty() && linha.size() <= 998);
        exigir(linha.find_first_of("\r\n") == std::string_view::npos);
        if (ascii) {
            exigir(
                std::all_of(linha.begin(), linha.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
        }
        if (linha.front() != ' ' && linha.front() != '\t') {
            exigir(campo < campos.size());
            exigir(linha.starts_with(std::string(campos[campo]) + ':'));
            ++campo;
        } else {
            exigir(campo > 0);
        }
        inicio = fim + 2;
    }
    exigir(campo == campos.size());
}

void verificar_caixa(InternetAddressList* lista, const std::string& nome)
{
    exigir(internet_address_list_length(lista) == 1);
    InternetAddress* caixa = internet_address_list_get_address(lista, 0);
    exigir(INTERNET_ADDRESS_IS_MAILBOX(caixa));
    exigir(ou_vazio(internet_address_mailbox_get_addr(reinterpret_cast<InternetAddressMailbox*>(caixa))) == remetente);
    exigir(desdobrado(internet_address_get_name(caixa)) == nome);
}

std::string conteudo(GMimePart* parte)
{
    Ref<GMimeStream> fluxo(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(parte), fluxo.get());
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(reinterpret_cast<GMimeStreamMem*>(fluxo.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

void verificar(const std::string& mensagem, const mime::Conteudo& c, bool ascii)
{
    const std::size_t fim_cabecalhos = mensagem.find("\r\n\r\n");
    exigir(fim_cabecalhos != std::string::npos);
    verificar_linhas(std::string_view(mensagem).substr(0, fim_cabecalhos + 2),
        { "From", "To", "Subject", "Reply-To", "Date", "Message-ID", "MIME-Version", "Content-Type" }, ascii);

    Ref<GMimeStream> fluxo(g_mime_stream_mem_new_with_buffer(mensagem.data(), mensagem.size()));
    Ref<GMimeParser> leitor(g_mime_parser_new_with_stream(fluxo.get()));
    Ref<GMimeMessage> lida(g_mime_parser_construct_message(leitor.get(), nullptr));
    exigir(lida != nullptr);
    exigir(ou_vazio(g_mime_message_get_subject(lida.get())) == c.assunto);
    exigir("<" + std::string(ou_vazio(g_mime_message_get_message_id(lida.get()))) + ">" == c.id_mensagem);
    verificar_caixa(g_mime_message_get_from(lida.get()), c.nome_remetente);
    verificar_caixa(g_mime_message_get_reply_to(lida.get()), c.nome_remetente);

    GMimeObject* corpo = g_mime_message_get_mime_part(lida.get());
    exigir(GMIME_IS_MULTIPART(corpo));
    auto* mista = reinterpret_cast<GMimeMultipart*>(corpo);
    exigir(g_mime_multipart_get_count(mista) == 2);
    GMimeObject* segunda = g_mime_multipart_get_part(mista, 1);
    exigir(GMIME_IS_PART(segunda));
    auto* anexo = reinterpret_cast<GMimePart*>(segunda);
    exigir(g_mime_content_type_is_type(g_mime_object_get_content_type(segunda), "application", "pdf"));
    exigir(ou_vazio(g_mime_part_get_filename(anexo)) == c.nome_anexo);
    exigir(conteudo(anexo) == c.anexo);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho)
{
    if (tamanho == 0) {
        return 0;
    }
    const bool com_utf8 = (dados[0] & 1) != 0;
    std::vector<std::string> textos;
    std::string_view resto(reinterpret_cast<const char*>(dados + 1), tamanho - 1);
    for (int i = 0; i < 3; ++i) {
        const std::size_t fim = i < 2 ? std::min(resto.find('\n'), resto.size()) : resto.size();
        textos.push_back(como_o_chamador(resto.substr(0, fim)));
        resto.remove_prefix(std::min(fim + 1, resto.size()));
    }
    const mime::Conteudo c {
        .nome_remetente = aparado(textos[1]),
        .email_remetente = std::string(remetente),
        .destinatario = std::string(destinatario),
        .assunto = textos[0],
        .nome_anexo = textos[2],
        .data = "Tue, 05 Mar 2024 10:00:00 +0000",
        .id_mensagem = "<0123456789abcdef@empresa.pt>",
        .corpo = "Segue o recibo.\r\n",
        .anexo = pdf,
    };
    const mime::Montagem montagem = mime::montar(c, com_utf8);
    verificar(montagem.ascii, c, true);
    exigir(montagem.utf8.has_value() == com_utf8);
    if (montagem.utf8) {
        verificar(*montagem.utf8, c, false);
    }
    return 0;
}
