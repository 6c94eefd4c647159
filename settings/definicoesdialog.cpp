#include "settings/definicoesdialog.h"

#include "gui/com_nome.h"
#include "gui/dialogos.h"
#include "gui/estilo.h"
#include "gui/rotulo.h"
#include "settings/chaves.h"
#include "settings/limite_envio.h"
#include "settings/oauth_painel.h"
#include "settings/senha.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

namespace talonix {
namespace {

// While the field shows exactly this, it stands for the stored password.
constexpr auto mascara = "********";

constexpr int porta_por_omissao = 587;
constexpr int porta_maxima = 99999;

QString texto_mascara() { return QString::fromLatin1(mascara); }

// The file may hold any text under "porta"; the spin box needs a whole number
// in its range. What is not a whole number shows the usual submission port.
int porta_inicial(const Config& cfg)
{
    if (!cfg.contains(std::string { chaves::porta })) {
        return porta_por_omissao;
    }
    QString texto = valor(cfg, chaves::porta).trimmed();
    const bool negativo = texto.startsWith(QLatin1Char('-'));
    if (negativo || texto.startsWith(QLatin1Char('+'))) {
        texto.remove(0, 1);
    }
    const bool so_digitos = std::all_of(
        texto.cbegin(), texto.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    if (texto.isEmpty() || !so_digitos) {
        return porta_por_omissao;
    }
    bool convertido = false;
    const qlonglong numero = texto.toLongLong(&convertido);
    if (!convertido) { // too many digits: still a whole number, far out of range
        return negativo ? 0 : porta_maxima;
    }
    return static_cast<int>(std::clamp<qlonglong>(negativo ? -numero : numero, 0, porta_maxima));
}

} // namespace

DefinicoesDialog::DefinicoesDialog(const Config& cfg, QWidget* parent)
    : QDialog(parent)
    , config(cfg)
{
    setWindowTitle(QStringLiteral("Definições da Conta de Email"));
    setModal(true);
    setStyleSheet(estilo::janela);
    resize(820, 620);
    montar();
}

void DefinicoesDialog::montar()
{
    email = com_nome(new QLineEdit(valor(config, chaves::email_remetente)), "email");
    const bool tem_utilizador = config.contains(std::string { chaves::utilizador_smtp });
    smtp_user = com_nome(
        new QLineEdit(valor(config, tem_utilizador ? chaves::utilizador_smtp : chaves::email_remetente)), "smtp_user");
    smtp = com_nome(new QLineEdit(valor(config, chaves::servidor)), "smtp");
    porta = com_nome(new QSpinBox, "porta");
    porta->setRange(0, porta_maxima);
    porta->setValue(porta_inicial(config));

    senha_real = desencriptar_senha(valor(config, chaves::senha_encriptada));
    senha = com_nome(new QLineEdit, "senha");
    senha->setEchoMode(QLineEdit::Password);
    if (!senha_real.isEmpty()) {
        mostrar_mascara();
    }
    toggle_btn = com_nome(new QPushButton(QStringLiteral("\U0001F441 &Ver senha")), "toggle_btn");
    auto* linha_senha = new QWidget;
    auto* horizontal = new QHBoxLayout(linha_senha);
    horizontal->setContentsMargins(0, 0, 0, 0);
    horizontal->addWidget(senha);
    horizontal->addWidget(toggle_btn);

    nome = com_nome(new QLineEdit(valor(config, chaves::nome_remetente)), "nome");
    assunto = com_nome(new QLineEdit(valor(config, chaves::assunto)), "assunto");
    corpo = com_nome(new QPlainTextEdit(valor(config, chaves::corpo)), "corpo");
    // A tab character in a mail body is never what is meant.
    corpo->setTabChangesFocus(true);
    oauth_ = com_nome(new PainelOAuth(config,
                          [this] {
                              const QString utilizador = smtp_user->text().trimmed();
                              return utilizador.isEmpty() ? email->text().trimmed() : utilizador;
                          }),
        "oauth");
    maximo_por_minuto_ = com_nome(new QSpinBox, "maximo_por_minuto");
    maximo_por_minuto_->setRange(0, limite_por_minuto_maximo);
    maximo_por_minuto_->setSpecialValueText(QStringLiteral("sem limite"));
    maximo_por_minuto_->setValue(ler_limite_por_minuto(config));
    mostrar_dicas();

    auto* grelha = new QGridLayout(this);
    // Each label's underlined letter, with Alt, goes to the field it names,
    // the one that takes the focus in a row of several.
    struct Linha {
        const char* rotulo;
        QWidget* campo;
        QWidget* foco;
    };
    const Linha linhas[] = {
        { "&Email do remetente:", email, email },
        { "&Utilizador SMTP (login):", smtp_user, smtp_user },
        { "&Servidor SMTP:", smtp, smtp },
        { "&Porta:", porta, porta },
        { "Sen&ha:", linha_senha, senha },
        { "&Início de sessão:", oauth_, oauth_->focusProxy() },
        { "No&me da empresa/remetente:", nome, nome },
        { "&Assunto do email:", assunto, assunto },
        { "&Corpo do email:", corpo, corpo },
        { "Má&ximo de emails por minuto:", maximo_por_minuto_, maximo_por_minuto_ },
    };
    int linha = 0;
    for (const auto& [texto, campo, foco] : linhas) {
        QLabel* rotulo = rotulo_para(QString::fromUtf8(texto), foco);
        // A tall row's label stays beside its first line, not halfway down it.
        const bool alta = campo == corpo || campo == oauth_;
        grelha->addWidget(rotulo, linha, 0, alta ? Qt::AlignTop : Qt::Alignment());
        grelha->addWidget(campo, linha, 1);
        ++linha;
    }
    btn_guardar_ = com_nome(new QPushButton(QStringLiteral("&Guardar")), "btn_guardar");
    btn_guardar_->setStyleSheet(estilo::botao_verde);
    btn_guardar_->setDefault(true);
    grelha->addWidget(btn_guardar_, linha, 1, Qt::AlignRight);

    connect(btn_guardar_, &QPushButton::clicked, this, &DefinicoesDialog::guardar);
    connect(toggle_btn, &QPushButton::clicked, this, &DefinicoesDialog::toggle_password);
    connect(senha, &QLineEdit::textEdited, this, [this] { mascara_intacta_ = false; });
    connect(senha, &QLineEdit::cursorPositionChanged, this, &DefinicoesDialog::manter_mascara_inteira);
    connect(senha, &QLineEdit::selectionChanged, this, &DefinicoesDialog::manter_mascara_inteira);
}

// Examples shown only while a field is empty, so that a first setting-up sees
// what goes where and which placeholders the templates take; never saved.
void DefinicoesDialog::mostrar_dicas()
{
    email->setPlaceholderText(QStringLiteral("nome@empresa.pt"));
    smtp_user->setPlaceholderText(QStringLiteral("vazio: o email do remetente"));
    smtp->setPlaceholderText(QStringLiteral("smtp.empresa.pt"));
    porta->setToolTip(QStringLiteral("465 = TLS, 587 = STARTTLS.\nNoutra porta, tenta STARTTLS e depois TLS."));
    maximo_por_minuto_->setToolTip(QStringLiteral(
        "Se o limite ficar a 0, o programa envia no máximo 30 por minuto para o Microsoft 365 e 60 para o Gmail."));
    senha->setPlaceholderText(QStringLiteral("senha da conta ou senha de aplicação"));
    nome->setPlaceholderText(QStringLiteral("Empresa Exemplo, Lda."));
    assunto->setPlaceholderText(QStringLiteral("Recibo de vencimento {mes}/{ano} – {nome_empresa}"));
    corpo->setPlaceholderText(QStringLiteral("Olá {nome_func},\n\nSegue em anexo o seu recibo de vencimento de "
                                             "{mes}/{ano}.\n\nCom os melhores cumprimentos,\n{nome_empresa}"));
}

DefinicoesDialog::~DefinicoesDialog() { esquecer_senha(); }

void DefinicoesDialog::done(int resultado)
{
    QDialog::done(resultado);
    esquecer_senha();
}

// The clear password goes from the dialog's strings and from the field as soon
// as the dialog ends. The field is emptied before its text is wiped, so that
// the wipe reaches the characters themselves and not a copy of them.
void DefinicoesDialog::esquecer_senha()
{
    mascara_intacta_ = false;
    QString campo = senha->text();
    senha->setText(QString());
    apagar_texto(senha_real);
    apagar_texto(campo);
    oauth_->esquecer_segredo();
}

void DefinicoesDialog::mostrar_mascara()
{
    senha->setText(texto_mascara());
    mascara_intacta_ = true;
    senha->selectAll();
}

// While the field shows the dialog's mask, the mask is one unit: a click or a
// cursor key selects all of it, so what the user types or pastes replaces it.
// Typed after it, the asterisks would become part of the stored password.
void DefinicoesDialog::manter_mascara_inteira()
{
    if (mascara_intacta_ && senha->selectionLength() != senha->text().size()) {
        senha->selectAll();
    }
}

void DefinicoesDialog::toggle_password()
{
    if (senha->echoMode() == QLineEdit::Password) {
        senha->setEchoMode(QLineEdit::Normal);
        toggle_btn->setText(QStringLiteral("\U0001F648 &Ocultar"));
        if (senha->text() == texto_mascara()) {
            mascara_intacta_ = false;
            senha->setText(senha_real);
        }
        return;
    }
    if (senha->text() != texto_mascara()) {
        apagar_texto(senha_real);
        senha_real = senha->text();
    }
    senha->setEchoMode(QLineEdit::Password);
    mostrar_mascara();
    toggle_btn->setText(QStringLiteral("\U0001F441 &Ver senha"));
}

Config DefinicoesDialog::novas_definicoes(const QString& senha_encriptada) const
{
    const QString remetente = email->text().trimmed();
    const QString utilizador = smtp_user->text().trimmed();
    Config cfg = nova_config({
        { chaves::email_remetente, remetente },
        { chaves::utilizador_smtp, utilizador.isEmpty() ? remetente : utilizador },
        { chaves::servidor, smtp->text().trimmed() },
        { chaves::porta, QString::number(porta->value()) },
        { chaves::senha_encriptada, senha_encriptada },
        { chaves::nome_remetente, nome->text().trimmed() },
        { chaves::assunto, assunto->text().trimmed() },
        { chaves::corpo, corpo->toPlainText().trimmed() },
    });
    escrever_limite_por_minuto(cfg, maximo_por_minuto_->value());
    return cfg;
}

void DefinicoesDialog::guardar()
{
    const auto falhar = [this](const QString& razao) {
        dialogos::avisar(
            this, QStringLiteral("Erro"), QStringLiteral("Não foi possível guardar as definições: ") + razao);
    };
    QString texto = senha->text() == texto_mascara() ? senha_real : senha->text();
    // Surrounding spaces are never part of the password; spaces only mean none.
    QString aparado = texto.trimmed();
    apagar_texto(texto);
    const SenhaEncriptada encriptada = encriptar_senha(aparado);
    apagar_texto(aparado);
    if (!encriptada.erro.isEmpty()) {
        falhar(encriptada.erro);
        return;
    }
    Config novas = novas_definicoes(encriptada.token);
    if (const auto erro = oauth_->acrescentar(novas)) {
        falhar(*erro);
        return;
    }
    if (const auto erro = guardar_copia_ilegivel()) {
        falhar(*erro);
        return;
    }
    if (const auto erro = guardar_config(novas)) {
        falhar(*erro);
        return;
    }
    dialogos::informar(this, QStringLiteral("Guardado"), QStringLiteral("Definições guardadas com sucesso."));
    accept();
}

} // namespace talonix
