#pragma once

#include "settings/config.h"
#include "settings/ficheiro_chave.h"
#include "settings/senha.h"
#include "support/apoio.h"

#include <QObject>
#include <QString>

// What the settings dialog's tests share.
namespace talonix::teste {

inline const QString mascara = QStringLiteral("********");
inline const QString ficheiro_config = QString::fromLatin1(CONFIG_FILE);
inline const QString ficheiro_chave = QString::fromLatin1(KEY_FILE);

// Settings as the dialog receives them, with the password stored as a token.
inline Config guardadas(const QString& senha)
{
    Config cfg = Config::object();
    cfg["email_remetente"] = "rh@empresa.pt";
    cfg["utilizador_smtp"] = "login@empresa.pt";
    cfg["servidor"] = "smtp.empresa.pt";
    cfg["porta"] = "465";
    cfg["senha_encriptada"] = encriptar_senha(senha).token.toStdString();
    cfg["nome_remetente"] = "Empresa, Lda.";
    cfg["assunto"] = "Recibo {mes}/{ano}";
    cfg["corpo"] = "Olá {nome},\nsegue o recibo.";
    return cfg;
}

// The settings file as written, members in file order.
inline Config no_ficheiro() { return Config::parse(ler_ficheiro(ficheiro_config).toStdString()); }

// A widget that the dialog holds under the object name `nome` without making
// it a member.
template <typename W> W* filho(const QObject& dono, const char* nome)
{
    W* widget = dono.findChild<W*>(QString::fromLatin1(nome));
    if (widget == nullptr) {
        qFatal("no widget named %s", nome);
    }
    return widget;
}

inline QString texto(const Config& cfg, const char* chave)
{
    return QString::fromStdString(cfg.at(chave).get<std::string>());
}

} // namespace talonix::teste
