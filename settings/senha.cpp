#include "settings/senha.h"

#include "settings/fernet.h"
#include "settings/ficheiro_chave.h"

#include <QDateTime>
#include <QStringDecoder>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>

namespace talonix {
namespace {

void apagar(QByteArray& bytes) { OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size())); }

} // namespace

SenhaEncriptada encriptar_senha(const QString& senha)
{
    if (senha.isEmpty()) {
        return {};
    }
    const ChaveLida lida = _fernet();
    if (!lida.chave) {
        return { {}, lida.erro };
    }
    std::array<unsigned char, fernet::tamanho_iv> iv {};
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) {
        return { {}, QStringLiteral("o gerador de números aleatórios do sistema falhou") };
    }
    QByteArray utf8 = senha.toUtf8();
    const QByteArray token = fernet::cifrar(*lida.chave, utf8, QByteArrayView(iv.data(), qsizetype(iv.size())),
        static_cast<std::uint64_t>(QDateTime::currentSecsSinceEpoch()));
    apagar(utf8);
    if (token.isEmpty()) {
        return { {}, QStringLiteral("a cifra da senha falhou") };
    }
    return { QString::fromLatin1(token), {} };
}

std::optional<QString> ler_senha_guardada(const QString& enc)
{
    if (enc.isEmpty()) {
        return QString();
    }
    const ChaveLida lida = _fernet();
    if (!lida.chave) {
        return std::nullopt;
    }
    const auto mensagem = fernet::decifrar(*lida.chave, enc.toLatin1());
    if (!mensagem) {
        return std::nullopt;
    }
    // Stateless, so a sequence cut short at the end counts as an error; an
    // initial byte-order mark is part of the password.
    QStringDecoder utf8(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString senha = utf8.decode(
        QByteArrayView(reinterpret_cast<const char*>(mensagem->dados()), static_cast<qsizetype>(mensagem->tamanho())));
    if (utf8.hasError()) {
        apagar_texto(senha);
        return std::nullopt;
    }
    return senha;
}

QString desencriptar_senha(const QString& enc)
{
    std::optional<QString> senha = ler_senha_guardada(enc);
    // Moved, never copied: a copy would share the characters that the
    // caller's apagar_texto must overwrite.
    return senha ? std::move(*senha) : QString();
}

void apagar_texto(QString& texto)
{
    // Writing through data() would first copy characters that another string
    // shares and wipe only the copy; shared characters are the last holder's.
    if (texto.isDetached()) {
        OPENSSL_cleanse(texto.data(), static_cast<std::size_t>(texto.size()) * sizeof(QChar));
    }
    texto.clear();
}

} // namespace talonix
