/*
 * Sends each message and each file choice either to a modal Qt dialog or, while a Simulacao
 * exists, to that object's queues. One file-level pointer, set by its constructor and cleared by
 * its destructor, makes the choice.
 */
#include "app/dialogos.h"

#include <QFileDialog>
#include <QMessageBox>

namespace talonix::dialogos {
namespace {
Simulacao* simulacao_ativa = nullptr;
}

Simulacao::Simulacao()
{
    // The pointer holds one simulation, and the destructor clears it without checking whose it is,
    // so lifetimes must not overlap.
    Q_ASSERT(simulacao_ativa == nullptr);
    simulacao_ativa = this;
}

Simulacao::~Simulacao()
{
    simulacao_ativa = nullptr;
}

void Simulacao::responder_ficheiros(const QStringList& ficheiros)
{
    respostas_.push_back(ficheiros);
}

void informar(QWidget* pai, const QString& titulo, const QString& texto)
{
    if (simulacao_ativa) {
        simulacao_ativa->mensagens_.push_back({Mensagem::Tipo::Informacao, titulo, texto});
        return;
    }
    QMessageBox::information(pai, titulo, texto);
}

void avisar(QWidget* pai, const QString& titulo, const QString& texto)
{
    if (simulacao_ativa) {
        simulacao_ativa->mensagens_.push_back({Mensagem::Tipo::Aviso, titulo, texto});
        return;
    }
    QMessageBox::warning(pai, titulo, texto);
}

QStringList escolher_pdfs(QWidget* pai)
{
    if (simulacao_ativa) {
        auto& respostas = simulacao_ativa->respostas_;
        // No queued answer reads as a cancel, the same empty list the real dialog gives.
        if (respostas.empty()) {
            return {};
        }
        QStringList escolha = respostas.front();
        // Answers are used up in the order they were queued, one per call.
        respostas.erase(respostas.begin());
        return escolha;
    }
    return QFileDialog::getOpenFileNames(pai, QStringLiteral("Selecionar PDFs"), QString(),
                                         QStringLiteral("PDF files (*.pdf)"));
}

} // namespace talonix::dialogos
