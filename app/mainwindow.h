#pragma once

#include "settings/config.h"

#include <QMainWindow>
#include <QStringList>

#include <memory>
#include <optional>

class QAction;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QThread;

namespace talonix {

class JanelaAjuda;
class MotorEnvio;
class RevisaoLista;
struct Lote;
struct Resumo;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    // Waits for a run in progress to finish its current file.
    ~MainWindow() override;

    // Replaces the list with the user's choice of PDFs; a cancel keeps it.
    void selecionar_pdfs();

    // Runs the settings dialog; after a save, config is reloaded from the file.
    void abrir_definicoes();

    // Shows the guide beside the window ("Ajuda" menu, F1).
    void mostrar_ajuda();

    // Checks the settings, month, year, list and send log, then starts mailing
    // every listed payslip on a worker thread and returns; the run shows its
    // progress here and ends with a summary of sent and failed files. When the
    // review of the list flags a file, or the subject or body is empty, the
    // clerk is asked first; a review not yet finished is waited for, with the
    // window free.
    void enviar_todos();
    bool _validar_config() const;

    // Asks the run in progress to stop after its current file.
    void parar_envio();
    // Also while a press of "Enviar Emails" waits for the review to finish.
    bool a_enviar() const { return motor_ != nullptr || lote_pendente_ != nullptr; }

    // The settings for the whole session; replaced only after a saved settings dialog.
    Config config;

    QLineEdit* mes = nullptr;
    QLineEdit* ano = nullptr;
    QPushButton* btn_sel = nullptr;
    QListWidget* lista = nullptr;
    QPushButton* btn_enviar = nullptr;
    QPushButton* btn_conf = nullptr;
    QProgressBar* progress = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setup_ui();
    // The settings and period checks that come before any run, with their
    // messages; the batch's files are still to be added.
    std::optional<Lote> lote_verificado();
    bool log_pronto();
    void iniciar_envio(Lote lote);
    void mostrar_em_curso(bool em_curso);
    void ficheiro_iniciado(int indice, int total, const QString& ficheiro);
    void envio_terminado(const Resumo& resumo);
    void mostrar_resumo(const Resumo& resumo);
    bool confirmar_saida();

    // The list's review and its actions (mainwindow_revisao.cpp).
    void preparar_lista();
    void atualizar_contexto_revisao();
    void revisao_concluida();
    void continuar_envio(Lote lote);
    bool confirmar_destinatarios(const Lote& lote);
    void ficheiro_tratado(int indice, const QString& email, bool ok, const QString& mensagem, bool aceite);
    void limpar_resultados();
    void marcar_nao_tentados(const Resumo& resumo);
    // "ficheiro — motivo" for the first ten files of the last run that the
    // list marks as failed or not sent, in list order; "… e mais N" after.
    QStringList falhas_da_lista() const;
    bool informar_teste(const Resumo& resumo);
    void ativar_acoes_lista(bool ativas);
    void mostrar_menu_lista(const QPoint& posicao);
    void abrir_pdf();
    void remover_da_lista();
    void manter_falhados();
    void enviar_teste();

    // The run in progress: the engine lives in its worker thread until both
    // are deleted here, after the thread has ended.
    std::unique_ptr<QThread> fio_;
    std::unique_ptr<MotorEnvio> motor_;
    bool parar_pedido_ = false;
    // A file of the run has started and its outcome has not come yet.
    bool recibo_em_curso_ = false;
    // The run in progress or the last one: its files, period and, for a test
    // delivery, its address; what the list's outcome marks and the record of
    // sent payslips need.
    struct Envio {
        QStringList ficheiros;
        QString mes;
        QString ano;
        std::optional<QString> teste_para;
        QString ultimo_resultado;
    };
    std::optional<Envio> ultimo_envio_;
    // A run asked for while the review was still reading; it goes on (or is
    // asked about) when the review has finished.
    std::unique_ptr<Lote> lote_pendente_;
    RevisaoLista* revisao_ = nullptr;
    QAction* acao_abrir_ = nullptr;
    QAction* acao_remover_ = nullptr;
    QAction* acao_manter_ = nullptr;
    QAction* acao_teste_ = nullptr;
    // The user chose to leave: the window closes when the run has stopped.
    bool fechar_pedido_ = false;

    // Why config.json could not be read at start-up, and why the working directory
    // takes no files; told once the window is up.
    QString erro_ao_carregar_;
    std::optional<QString> pasta_sem_escrita_;

    JanelaAjuda* ajuda_ = nullptr;
};

} // namespace talonix
