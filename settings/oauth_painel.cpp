/*
 * Shows the choice of sign-in, runs the OAuth sign-in through the browser and hands the outcome to
 * the settings. The saved token, account and secret are read once from the configuration, while
 * the account being edited is read from the fields whenever it is needed. A change in the fields
 * clears the last failure and refreshes the visible rows and the status text. A running sign-in
 * lives in sessao_ and ends in concluida(), falhou() or a cancel by the user, each of which lets
 * go of it. The configuration is written only when acrescentar() is called, with a token that
 * pertence() matches to the chosen account.
 */
#include "settings/oauth_painel.h"

#include "gui/com_nome.h"
#include "gui/estilo.h"
#include "gui/rotulo.h"
#include "settings/chaves.h"
#include "settings/oauth_sessao.h"
#include "settings/senha.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace talonix {
namespace {

// The choices, in the combo box's order; the data is the `autenticacao` value.
constexpr int indice_senha = 0;
constexpr int indice_microsoft = 1;
constexpr int indice_google = 2;

// While the secret's field shows exactly this, it stands for the stored secret.
const QString mascara = QStringLiteral("********");

const QString texto_iniciar = QStringLiteral("Iniciar sessão no &navegador…");
const QString texto_cancelar = QStringLiteral("Ca&ncelar início de sessão");

// The tenant as the endpoint sees it, so that "" and "organizations" are one.
QString inquilino_efetivo(const oauth::Conta& conta)
{
    // Other providers have no tenant. An empty value for them makes mesma_conta() compare by
    // provider and client alone.
    if (conta.fornecedor != oauth::Fornecedor::Microsoft) {
        return {};
    }
    return conta.inquilino.isEmpty() ? QStringLiteral("organizations") : conta.inquilino;
}

bool mesma_conta(const oauth::Conta& a, const oauth::Conta& b)
{
    return a.fornecedor == b.fornecedor && a.id_cliente == b.id_cliente && inquilino_efetivo(a) == inquilino_efetivo(b);
}

// Overwrites before letting go, since clear() alone would release the characters as they are.
// fill() detaches a shared string first, so another holder of the same characters keeps its own.
void apagar(QString& texto)
{
    texto.fill(QChar(u'\0'));
    texto.clear();
}

} // namespace

// The saved values come before montar(), which looks at segredo_guardado_ to decide on the mask,
// and mostrar_escolha() needs the widgets that montar() creates. With a saved session the status
// text already calls login_ in here, so the function passed in must work by then.
PainelOAuth::PainelOAuth(const Config& config, std::function<QString()> login, QWidget* parent)
    : QWidget(parent)
    , login_(std::move(login))
{
    renovacao_guardada_ = valor(config, chaves::token_renovacao_encriptado);
    conta_guardada_ = oauth::conta_da_config(config);
    segredo_guardado_ = valor(config, chaves::segredo_cliente_oauth_encriptado);
    montar(config);
    mostrar_escolha();
}

PainelOAuth::~PainelOAuth()
{
    apagar(renovacao_nova_);
    esquecer_segredo();
}

void PainelOAuth::montar(const Config& config)
{
    autenticacao_ = com_nome(new QComboBox, "autenticacao");
    autenticacao_->addItem(QStringLiteral("Senha"));
    autenticacao_->addItem(QStringLiteral("Microsoft 365 (OAuth 2.0)"));
    autenticacao_->addItem(QStringLiteral("Google (OAuth 2.0)"));
    const auto escolhida = oauth::autenticacao_da_conta(config);
    // A sign-in with an unknown value is shown as the password choice, like an absent one.
    autenticacao_->setCurrentIndex(escolhida == oauth::Autenticacao::Microsoft ? indice_microsoft
            : escolhida == oauth::Autenticacao::Google                         ? indice_google
                                                                               : indice_senha);

    id_cliente_ = com_nome(new QLineEdit(valor(config, chaves::id_cliente_oauth)), "id_cliente");
    inquilino_ = com_nome(new QLineEdit(valor(config, chaves::inquilino_oauth)), "inquilino");
    inquilino_->setPlaceholderText(QStringLiteral("organizations"));
    segredo_cliente_ = com_nome(new QLineEdit, "segredo_cliente");
    segredo_cliente_->setEchoMode(QLineEdit::Password);
    if (!segredo_guardado_.isEmpty()) {
        mostrar_mascara_segredo();
    }
    btn_sessao_ = com_nome(new QPushButton(texto_iniciar), "btn_sessao");
    btn_sessao_->setStyleSheet(estilo::botao_azul);
    estado_sessao_ = com_nome(new QLabel, "estado_sessao");
    estado_sessao_->setWordWrap(true);

    auto* linha_botao = new QHBoxLayout;
    linha_botao->addWidget(btn_sessao_);
    linha_botao->addWidget(estado_sessao_, 1);

    detalhes_ = new QWidget;
    auto* formulario = new QFormLayout(detalhes_);
    formulario->setContentsMargins(0, 0, 0, 0);
    formulario->addRow(rotulo_para(QStringLiteral("I&D da aplicação (cliente):"), id_cliente_), id_cliente_);
    formulario->addRow(rotulo_para(QStringLiteral("In&quilino (Microsoft):"), inquilino_), inquilino_);
    formulario->addRow(
        rotulo_para(QStringLiteral("Seg&redo do cliente (Google):"), segredo_cliente_), segredo_cliente_);
    formulario->addRow(linha_botao);

    auto* vertical = new QVBoxLayout(this);
    vertical->setContentsMargins(0, 0, 0, 0);
    vertical->addWidget(autenticacao_);
    vertical->addWidget(detalhes_);
    // The row's label in the dialog goes to the choice.
    setFocusProxy(autenticacao_);

    // An earlier failure says nothing about the account once it changes.
    const auto mudou = [this] {
        falha_.clear();
        mostrar_escolha();
    };
    // Connected after the fields have been filled, so that filling them does not run the handlers
    // on a half-built panel.
    connect(autenticacao_, &QComboBox::currentIndexChanged, this, mudou);
    connect(id_cliente_, &QLineEdit::textChanged, this, mudou);
    connect(inquilino_, &QLineEdit::textChanged, this, mudou);
    // textEdited fires for the user's edits and not for setText(), so putting the mask in from
    // code does not count as a new secret.
    connect(segredo_cliente_, &QLineEdit::textEdited, this, [this, mudou] {
        mascara_intacta_ = false;
        mudou();
    });
    connect(segredo_cliente_, &QLineEdit::cursorPositionChanged, this, &PainelOAuth::manter_mascara_inteira);
    connect(segredo_cliente_, &QLineEdit::selectionChanged, this, &PainelOAuth::manter_mascara_inteira);
    connect(btn_sessao_, &QPushButton::clicked, this, &PainelOAuth::iniciar_ou_cancelar);
}

std::optional<oauth::Conta> PainelOAuth::conta_escolhida() const
{
    // Read from the widgets on every call, so it follows edits not yet saved. The password choice,
    // or no choice at all, gives nullopt.
    const int indice = autenticacao_->currentIndex();
    if (indice != indice_microsoft && indice != indice_google) {
        return std::nullopt;
    }
    const auto fornecedor = indice == indice_microsoft ? oauth::Fornecedor::Microsoft : oauth::Fornecedor::Google;
    // Trimmed so that a blank pasted along with an identifier neither reaches the provider nor
    // makes a saved token look like another account's.
    return oauth::Conta { fornecedor, id_cliente_->text().trimmed(),
        fornecedor == oauth::Fornecedor::Microsoft ? inquilino_->text().trimmed() : QString() };
}

// A refresh token is good only for the provider, client and tenant it came from.
bool PainelOAuth::pertence(const std::optional<oauth::Conta>& dona) const
{
    const auto escolhida = conta_escolhida();
    return escolhida && dona && mesma_conta(*escolhida, *dona);
}

void PainelOAuth::mostrar_escolha()
{
    const auto conta = conta_escolhida();
    detalhes_->setVisible(conta.has_value());
    // The cast holds because montar() gives detalhes_ a QFormLayout and nothing here replaces it.
    auto* formulario = static_cast<QFormLayout*>(detalhes_->layout());
    formulario->setRowVisible(inquilino_, conta && conta->fornecedor == oauth::Fornecedor::Microsoft);
    formulario->setRowVisible(segredo_cliente_, conta && conta->fornecedor == oauth::Fornecedor::Google);
    mostrar_estado();
}

void PainelOAuth::mostrar_mascara_segredo()
{
    segredo_cliente_->setText(mascara);
    // This flag, and not the text, decides whether the stored secret is meant: a user who types
    // eight asterisks has entered a secret of eight asterisks.
    mascara_intacta_ = true;
    segredo_cliente_->selectAll();
}

// A click or a cursor key selects the whole mask, so what the user types
// replaces it: typed after it, the asterisks would become part of the secret.
void PainelOAuth::manter_mascara_inteira()
{
    // selectAll() raises selectionChanged and so comes back in here; the second call finds
    // everything selected and stops.
    if (mascara_intacta_ && segredo_cliente_->selectionLength() != segredo_cliente_->text().size()) {
        segredo_cliente_->selectAll();
    }
}

// Returns the secret in the clear, in a string the caller has to wipe. An untouched mask yields
// the stored secret, decrypted on each call.
QString PainelOAuth::segredo_em_claro() const
{
    if (mascara_intacta_) {
        return desencriptar_senha(segredo_guardado_);
    }
    // A copy of the field's text would share, and a wipe would blank, the field.
    const QString campo = segredo_cliente_->text();
    const QStringView aparado = QStringView(campo).trimmed();
    return QString(aparado.data(), aparado.size());
}

void PainelOAuth::esquecer_segredo()
{
    // Lowered first, because setText() below moves the cursor and would otherwise have
    // manter_mascara_inteira() select the text again.
    mascara_intacta_ = false;
    // Taken before the field is emptied: it holds on to the characters while the field lets them
    // go, so that they can still be wiped afterwards.
    QString campo = segredo_cliente_->text();
    segredo_cliente_->setText(QString());
    apagar_texto(campo);
}

void PainelOAuth::mostrar_estado()
{
    // While a sign-in runs its waiting message stays, even when the user edits the fields. Callers
    // that end a sign-in must therefore clear sessao_ before they call this.
    if (sessao_) {
        return;
    }
    if (!falha_.isEmpty()) {
        estado_sessao_->setStyleSheet(estilo::texto_falha);
        estado_sessao_->setText(QStringLiteral("Não foi possível iniciar sessão: %1.").arg(falha_));
        return;
    }
    // A token from this dialog goes before the saved one, and either counts only if it belongs to
    // the account now in the fields. After a change of client the status falls back to "not signed
    // in", and returns if the change is undone.
    const bool nova = !renovacao_nova_.isEmpty() && pertence(conta_nova_);
    if (!nova && !(!renovacao_guardada_.isEmpty() && pertence(conta_guardada_))) {
        estado_sessao_->setStyleSheet(QString());
        estado_sessao_->setText(QStringLiteral("Sessão não iniciada."));
        return;
    }
    const QString login = login_();
    // The identity is known only for a new sign-in. For a saved one the login stands in for it, so
    // the comparison below finds no difference and no warning appears.
    const QString quem = nova && !identidade_.isEmpty() ? identidade_ : login;
    QString texto
        = quem.isEmpty() ? QStringLiteral("Sessão iniciada.") : QStringLiteral("Sessão iniciada como %1.").arg(quem);
    // Case is ignored, so "Ana" and "ana" are the same mailbox. Without a login there is nothing
    // to compare.
    if (!login.isEmpty() && quem.compare(login, Qt::CaseInsensitive) != 0) {
        // The server takes the token only for the mailbox that signed in.
        texto += QStringLiteral(" Atenção: o utilizador SMTP é %1.").arg(login);
    }
    if (nova) {
        texto += QStringLiteral(" Prima \"Guardar\" para a manter.");
    }
    estado_sessao_->setStyleSheet(estilo::texto_certo);
    estado_sessao_->setText(texto);
}

void PainelOAuth::iniciar_ou_cancelar()
{
    // The same button starts and cancels, and sessao_ tells which one a click means.
    if (sessao_) {
        cancelar();
        mostrar_estado();
        return;
    }
    const auto conta = conta_escolhida();
    if (!conta) {
        return;
    }
    falha_.clear();
    sessao_ = new oauth::InicioSessao(*conta, login_(), &QDesktopServices::openUrl, this);
    // Both signals are connected before iniciar(), so that an outcome reported during that call is
    // not lost.
    connect(sessao_, &oauth::InicioSessao::concluida, this, &PainelOAuth::concluida);
    connect(sessao_, &oauth::InicioSessao::falhou, this, &PainelOAuth::falhou);
    if (conta->fornecedor == oauth::Fornecedor::Google) {
        sessao_->usar_segredo_cliente(segredo_em_claro());
    }
    btn_sessao_->setText(texto_cancelar);
    estado_sessao_->setStyleSheet(QString());
    estado_sessao_->setText(QStringLiteral("A aguardar o início de sessão no navegador…"));
    conta_nova_ = conta;
    // Last on purpose: should it fail at once, falhou() resets the button and the status, and
    // nothing after it may overwrite them.
    sessao_->iniciar();
}

void PainelOAuth::concluida(const oauth::Tokens& tokens)
{
    // The token of an earlier sign-in is wiped before the new one takes its place.
    apagar(renovacao_nova_);
    renovacao_nova_ = tokens.renovacao;
    identidade_ = tokens.identidade;
    // Must come before mostrar_estado(), which does nothing while sessao_ is set.
    cancelar();
    mostrar_estado();
    // Back from the browser: the dialog comes to the front again.
    window()->activateWindow();
}

void PainelOAuth::falhou(const QString& motivo)
{
    falha_ = motivo;
    cancelar();
    mostrar_estado();
}

void PainelOAuth::cancelar()
{
    if (sessao_) {
        // Deleted later: this may run inside one of its own signals.
        sessao_->disconnect(this);
        sessao_->deleteLater();
        // With its signals cut off, the old object can no longer report to this panel in the time
        // before it is deleted, and a new sign-in can start at once.
        sessao_ = nullptr;
    }
    btn_sessao_->setText(texto_iniciar);
}

// Returns an error text, or nullopt when there was none. The password choice also gives nullopt
// and leaves `cfg` untouched.
std::optional<QString> PainelOAuth::acrescentar(Config& cfg) const
{
    const auto conta = conta_escolhida();
    if (!conta) {
        return std::nullopt;
    }
    QString token;
    // The new token is encrypted here, before anything is written, so a failure leaves `cfg` as it
    // was. A saved token is passed on in its encrypted form without being opened.
    if (!renovacao_nova_.isEmpty() && pertence(conta_nova_)) {
        const SenhaEncriptada encriptada = encriptar_senha(renovacao_nova_);
        if (!encriptada.erro.isEmpty()) {
            return encriptada.erro;
        }
        token = encriptada.token;
    } else if (pertence(conta_guardada_)) {
        token = renovacao_guardada_;
    }
    cfg[std::string { chaves::autenticacao }] = oauth::nome_no_ficheiro(conta->fornecedor).toStdString();
    cfg[std::string { chaves::id_cliente_oauth }] = conta->id_cliente.toStdString();
    if (conta->fornecedor == oauth::Fornecedor::Microsoft) {
        cfg[std::string { chaves::inquilino_oauth }] = conta->inquilino.toStdString();
    }
    // An error from here on returns with the keys above already in `cfg`. An empty result leaves
    // the secret's key out, whereas the tenant is written even when empty.
    if (conta->fornecedor == oauth::Fornecedor::Google) {
        const auto segredo = segredo_encriptado();
        if (!segredo.erro.isEmpty()) {
            return segredo.erro;
        }
        if (!segredo.token.isEmpty()) {
            cfg[std::string { chaves::segredo_cliente_oauth_encriptado }] = segredo.token.toStdString();
        }
    }
    // Written even when empty: an account nobody has signed in to must not keep a token that
    // belongs to a different one.
    cfg[std::string { chaves::token_renovacao_encriptado }] = token.toStdString();
    return std::nullopt;
}

SenhaEncriptada PainelOAuth::segredo_encriptado() const
{
    // The stored secret goes back as it is, so saving with the mask untouched neither decrypts nor
    // encrypts it.
    if (mascara_intacta_) {
        return { segredo_guardado_, {} };
    }
    QString segredo = segredo_em_claro();
    SenhaEncriptada encriptada = encriptar_senha(segredo);
    // Wiping is possible without blanking the field because segredo_em_claro() made a copy of its
    // own.
    apagar_texto(segredo);
    return encriptada;
}

} // namespace talonix
