#include "gui/dialogos.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>

#include <algorithm>

namespace talonix::dialogos {
namespace {
Simulacao* simulacao_ativa = nullptr;

// The widest a line of a box's text can be: the toolkit lets a message box
// grow to the screen's width less 480 pixels, at most 1000 (all of a small
// screen), and the icon and the margins take their part of that.
int largura_maxima(const QMessageBox& caixa)
{
    const int ecra = caixa.screen()->availableGeometry().width();
    const int caixa_maxima = ecra <= 1024 ? ecra : std::min(ecra - 480, 1000);
    const QStyle* estilo = caixa.style();
    const int fora = estilo->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &caixa)
        + estilo->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &caixa)
        + estilo->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, &caixa)
        + estilo->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, &caixa) + 24;
    return caixa_maxima - fora;
}

// Each line of a box's text stays whole when it fits the widest box, and a
// longer one wraps rather than being cut off, in a box as wide as it may be,
// with a little space after it so that each line of the text stands apart.
// Left to itself, the box wraps every line once the text is wider than 500
// pixels, at any space or hyphen, inside an address too. (<nobr> still breaks
// after a hyphen; white-space: pre never does.)
void mostrar_texto(QMessageBox& caixa, const QString& texto)
{
    const int maxima = largura_maxima(caixa);
    bool quebra = false;
    QString html;
    for (const QString& linha : texto.split(u'\n')) {
        if (linha.isEmpty()) {
            html += QStringLiteral("<div>&nbsp;</div>");
        } else if (caixa.fontMetrics().horizontalAdvance(linha) <= maxima) {
            html += QStringLiteral("<div style=\"white-space: pre\">") + linha.toHtmlEscaped()
                + QStringLiteral("</div>");
        } else {
            quebra = true;
            html += QStringLiteral("<div style=\"margin-bottom: 4px\">") + linha.toHtmlEscaped()
                + QStringLiteral("</div>");
        }
    }
    caixa.setTextFormat(Qt::RichText);
    caixa.setText(html);
    // The box's own text label, by the name the toolkit gives it.
    if (auto* rotulo = caixa.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")); rotulo && quebra) {
        rotulo->setMinimumWidth(maxima);
    }
}

void mostrar(QWidget* pai, QMessageBox::Icon icone, const QString& titulo, const QString& texto)
{
    QMessageBox caixa(icone, titulo, QString(), QMessageBox::Ok, pai);
    mostrar_texto(caixa, texto);
    caixa.exec();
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
    mostrar(pai, QMessageBox::Information, titulo, texto);
}

void avisar(QWidget* pai, const QString& titulo, const QString& texto)
{
    if (simulacao_ativa) {
        simulacao_ativa->mensagens_.push_back({ Mensagem::Tipo::Aviso, titulo, texto });
        return;
    }
    mostrar(pai, QMessageBox::Warning, titulo, texto);
}

void avisar_sem_janela(const QString& titulo, const QString& texto)
{
    if (simulacao_ativa) {
        simulacao_ativa->mensagens_.push_back({ Mensagem::Tipo::Aviso, titulo, texto });
        return;
    }
    QMessageBox caixa(QMessageBox::Warning, titulo, texto);
    const QString plataforma = QGuiApplication::platformName();
    if (plataforma == QStringLiteral("offscreen") || plataforma == QStringLiteral("minimal")) {
        caixa.show();
        QCoreApplication::processEvents();
        return;
    }
    caixa.exec();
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
