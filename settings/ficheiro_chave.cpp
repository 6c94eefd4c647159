#include "settings/ficheiro_chave.h"

#include "settings/erro_sistema.h"
#include "settings/ficheiro_atomico.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace talonix {
namespace {

void apagar(QByteArray& bytes) { OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size())); }

// An empty key file is a creation that never completed: no token can have
// been made under it, so it counts as absent.
bool chave_por_criar(const QString& nome)
{
    const QFileInfo info(nome);
    return !info.exists() || (info.isFile() && info.size() == 0);
}

// Creates KEY_FILE with a fresh key when it does not exist or is empty. The
// file is opened create-new, so a key that another writer put there first is
// never replaced.
std::optional<QString> _ensure_key()
{
    QFile ficheiro(QString::fromLatin1(KEY_FILE));
    if (!chave_por_criar(ficheiro.fileName())) {
        return std::nullopt;
    }
    if (ficheiro.exists() && !ficheiro.remove()) {
        return QStringLiteral("não foi possível substituir o ficheiro .key vazio: %1").arg(ficheiro.errorString());
    }
    fernet::Segredo chave(fernet::tamanho_chave);
    if (RAND_bytes(chave.dados(), static_cast<int>(fernet::tamanho_chave)) != 1) {
        return QStringLiteral("o gerador de números aleatórios do sistema falhou");
    }
    if (const auto erro = falha_de(ficheiro, [&] {
            return ficheiro.open(
                QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        })) {
        if (ficheiro.exists()) {
            return std::nullopt; // another writer got there first; its key stands
        }
        return QStringLiteral("não foi possível criar o ficheiro .key: %1").arg(*erro);
    }
    QByteArray texto = fernet::texto_da_chave(chave);
    const auto erro
        = falha_de(ficheiro, [&] { return ficheiro.write(texto) == texto.size() && sincronizar(ficheiro); });
    apagar(texto);
    if (erro) {
        // Our own incomplete file: nothing can have been encrypted under it.
        ficheiro.remove();
        return QStringLiteral("não foi possível escrever o ficheiro .key: %1").arg(*erro);
    }
    return std::nullopt;
}

} // namespace

ChaveLida _fernet()
{
    if (auto erro = _ensure_key()) {
        return { std::nullopt, *erro };
    }
    QFile ficheiro(QString::fromLatin1(KEY_FILE));
    if (const auto erro = falha_de(ficheiro, [&] { return ficheiro.open(QIODevice::ReadOnly); })) {
        return { std::nullopt, QStringLiteral("não foi possível ler o ficheiro .key: %1").arg(*erro) };
    }
    QByteArray texto = ficheiro.readAll();
    auto chave = fernet::chave_de_texto(texto);
    apagar(texto);
    if (!chave) {
        return { std::nullopt, QStringLiteral("o ficheiro .key não contém uma chave válida") };
    }
    return { std::move(chave), {} };
}

} // namespace talonix
