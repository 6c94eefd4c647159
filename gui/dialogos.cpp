#include "gui/dialogos.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include <algorithm>

namespace talonix::dialogos {
namespace {
Simulacao* simulacao_ativa = nullptr;

// Room for the text in a box as wide as the toolkit lets it grow: the screen
// less 480 pixels, at most 1000, or a small screen's width, less the icon
// and the margins.
constexpr int largura_fora_do_texto = 120;

bool cabe_sem_quebrar(const QMessageBox& caixa, const QString& texto)
{
    const int ecra = caixa.screen()->availableGeometry().width();
    const int caixa_maxima = ecra <= 1024 ? ecra : std::min(ecra - 480, 1000);
    int maior = 0;
    for (const QString& linha : texto.split(u'\n')) {
        maior = std::max(maior, caixa.fontMetrics().horizontalAdvance(linha));
    }
    return maior <= caixa_maxima - largura_fora_do_texto;
}

// Each line of a question stays whole when it fits: the box would otherwise
// wrap a long line at any space or hyphen, inside an address too. A line too
// wide for any box wraps, rather than being cut off. (<nobr> still breaks
// after a hyphen; white-space: pre never does.)
void mostrar_texto(QMessageBox& caixa, const QString& texto)
{
    if (!cabe_sem_quebrar(caixa, texto)) {
        caixa.setText(texto);
        return;
    }
    caixa.setTextFormat(Qt::RichText);
    caixa.setText(QStringLiteral("<p style=\"white-space: pre\">") + texto.toHtmlEscaped() + QStringLiteral("</p>"));
}
} // namespace

Simulacao::Simulacao()
{
    Q_ASSERT(simulacao_ativa == nullptr);
    simulacao_ativa = this;
}

Simulacao::~Simulacao() { simulacao_ativa = nullptr; }

void Simulacao::responder_ficheiros(const QStringList& ficheiros) { respostas_.push_back(ficheiros); }

void Simulacao::responder_pergunta(Botao botao) { escolhas_.push_back(botao); }

void informar(QWidget* pai, const QString& titulo, const QString& texto)
{
    if (simulacao_ativa) {
        simulacao_ativa->mensagens_.push_back({ Mensagem::Tipo::Informacao, titulo, texto });
        return;
    }
    QMessageBox::information(pai, titulo, texto);
}

void avisar(QWidget* pai, const QString& titulo, const QString& texto)
{
    if (simulacao_ativa) {
        simulacao_ativa->mensagens_.push_back({ Mensagem::Tipo::Aviso, titulo, texto });
        return;
    }
    QMessageBox::warning(pai, titulo, texto);
}

bool perguntar(
    QWidget* pai, const QString& titulo, const QString& texto, const QString& sim, const QString& nao, Botao padrao)
{
    if (simulacao_ativa) {
        simulacao_ativa->mensagens_.push_back({ Mensagem::Tipo::Pergunta, titulo, texto, sim, nao, padrao });
        auto& escolhas = simulacao_ativa->escolhas_;
        if (escolhas.empty()) {
            return padrao == Botao::Sim;
        }
        const Botao escolha = escolhas.front();
        escolhas.erase(escolhas.begin());
        return escolha == Botao::Sim;
    }
    QMessageBox caixa(QMessageBox::Question, titulo, QString(), QMessageBox::NoButton, pai);
    mostrar_texto(caixa, texto);
    QPushButton* botao_sim = caixa.addButton(sim, QMessageBox::YesRole);
    QPushButton* botao_nao = caixa.addButton(nao, QMessageBox::NoRole);
    QPushButton* seguro = padrao == Botao::Sim ? botao_sim : botao_nao;
    caixa.setDefaultButton(seguro);
    caixa.setEscapeButton(seguro);
    caixa.exec();
    return caixa.clickedButton() == botao_sim;
}

QStringList escolher_pdfs(QWidget* pai)
{
    if (simulacao_ativa) {
        auto& respostas = simulacao_ativa->respostas_;
        if (respostas.empty()) {
            return {};
        }
        QStringList escolha = respostas.front();
        respostas.erase(respostas.begin());
        return escolha;
    }
    return QFileDialog::getOpenFileNames(
        pai, QStringLiteral("Selecionar PDFs"), QString(), QStringLiteral("PDF files (*.pdf)"));
}

bool abrir_ficheiro(const QString& caminho)
{
    if (simulacao_ativa) {
        simulacao_ativa->abertos_ << caminho;
        return true;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(caminho));
}

} // namespace talonix::dialogos
