#pragma once

#include "settings/config.h"

#include <QMainWindow>

#include <memory>

class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QThread;

namespace talonix {

class MotorEnvio;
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

    // Checks the settings, month, year, list and send log, then starts mailing
    // every listed payslip on a worker thread and returns; the run shows its
    // progress here and ends with a summary of sent and failed files.
    void enviar_todos();
    bool _validar_config() const;

    // Asks the run in progress to stop after its current file.
    void parar_envio();
    bool a_enviar() const { return motor_ != nullptr; }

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
    void iniciar_envio(Lote lote);
    void mostrar_em_curso(bool em_curso);
    void ficheiro_iniciado(int indice, int total, const QString& ficheiro);
    void envio_terminado(const Resumo& resumo);
    bool confirmar_saida();

    // The run in progress: the engine lives in its worker thread until both
    // are deleted here, after the thread has ended.
    std::unique_ptr<QThread> fio_;
    std::unique_ptr<MotorEnvio> motor_;
    bool parar_pedido_ = false;
    // The user chose to leave: the window closes when the run has stopped.
    bool fechar_pedido_ = false;

    // Why config.json could not be read at start-up; told once the window is up.
    QString erro_ao_carregar_;
};

} // namespace talonix
