#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class QWidget;

// Every message box and file dialog of the program goes through here, so that a
// test can answer them without a modal loop.
namespace talonix::dialogos {

// Every box keeps each line of `texto` whole when the widest box the screen
// allows has room for it (an address, a "ficheiro → endereço" line); a longer
// line wraps.
void informar(QWidget* pai, const QString& titulo, const QString& texto);
void avisar(QWidget* pai, const QString& titulo, const QString& texto);

// A warning before the program has a window. On a platform that shows nothing
// (offscreen, minimal: a run without a display) no one could answer it: it is
// drawn there but not waited for.
void avisar_sem_janela(const QString& titulo, const QString& texto);

// The two buttons of a question, in the order they are shown.
enum class Botao { Sim, Nao };

// Asks a question with two buttons labelled `sim` and `nao` (our own words, so
// no toolkit text in another language reaches the user). `padrao` is the button
// that Enter presses and also the answer of Escape or of closing the box: make
// it the answer that does no harm. True when the user chose `sim`.
bool perguntar(
    QWidget* pai, const QString& titulo, const QString& texto, const QString& sim, const QString& nao, Botao padrao);

// The multi-file open dialog for payslips; empty when the user cancels.
QStringList escolher_pdfs(QWidget* pai);

// Opens a local file in the program the system associates with it; false when
// none could be started.
bool abrir_ficheiro(const QString& caminho);

struct Mensagem {
    enum class Tipo { Informacao, Aviso, Pergunta };
    Tipo tipo;
    QString titulo;
    QString texto;
    // A question's buttons and its default answer.
    QString sim = {};
    QString nao = {};
    Botao padrao = Botao::Nao;
};

// While one exists, message boxes and questions are recorded instead of shown,
// a question takes the next queued answer (its default when none is queued),
// the file dialog returns the queued answers (a cancel when none is queued), and
// files are recorded as opened instead of being opened.
class Simulacao {
public:
    Simulacao();
    ~Simulacao();
    Simulacao(const Simulacao&) = delete;
    Simulacao& operator=(const Simulacao&) = delete;

    void responder_ficheiros(const QStringList& ficheiros);
    void responder_pergunta(Botao botao);
    const std::vector<Mensagem>& mensagens() const { return mensagens_; }
    const QStringList& abertos() const { return abertos_; }
    void limpar() { mensagens_.clear(); }

private:
    friend void informar(QWidget*, const QString&, const QString&);
    friend void avisar(QWidget*, const QString&, const QString&);
    friend void avisar_sem_janela(const QString&, const QString&);
    friend bool perguntar(QWidget*, const QString&, const QString&, const QString&, const QString&, Botao);
    friend QStringList escolher_pdfs(QWidget*);
    friend bool abrir_ficheiro(const QString&);

    std::vector<Mensagem> mensagens_;
    std::vector<QStringList> respostas_;
    std::vector<Botao> escolhas_;
    QStringList abertos_;
};

} // namespace talonix::dialogos
