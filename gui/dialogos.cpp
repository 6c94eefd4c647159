#include "gui/dialogos.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace talonix::dialogos {
namespace {
Simulacao* simulacao_ativa = nullptr;
}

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
    QMessageBox caixa(QMessageBox::Question, titulo, texto, QMessageBox::NoButton, pai);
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
