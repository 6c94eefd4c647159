#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class QWidget;

// Every message box and file dialog of the program goes through here, so that a
// test can answer them without a modal loop.
namespace talonix::dialogos {

void informar(QWidget* pai, const QString& titulo, const QString& texto);
void avisar(QWidget* pai, const QString& titulo, const QString& texto);

// The multi-file open dialog for payslips; empty when the user cancels.
QStringList escolher_pdfs(QWidget* pai);

struct Mensagem {
    enum class Tipo { Informacao, Aviso };
    Tipo tipo;
    QString titulo;
    QString texto;
};

// While one exists, message boxes are recorded instead of shown and the file
// dialog returns the queued answers (a cancel when none is queued).
class Simulacao {
public:
    Simulacao();
    ~Simulacao();
    Simulacao(const Simulacao&) = delete;
    Simulacao& operator=(const Simulacao&) = delete;

    void responder_ficheiros(const QStringList& ficheiros);
    const std::vector<Mensagem>& mensagens() const { return mensagens_; }
    void limpar() { mensagens_.clear(); }

private:
    friend void informar(QWidget*, const QString&, const QString&);
    friend void avisar(QWidget*, const QString&, const QString&);
    friend QStringList escolher_pdfs(QWidget*);

    std::vector<Mensagem> mensagens_;
    std::vector<QStringList> respostas_;
};

} // namespace talonix::dialogos
